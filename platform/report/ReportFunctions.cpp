// The registry of functions that report texts call.

#include "ReportFunctions.h"
#include "ReportTemplate.h"

#include <QRegularExpression>

// A function-local static, built on the first call and then shared by every caller of Global.
TfrxFunctionRegistry& TfrxFunctionRegistry::Global() {
    static TfrxFunctionRegistry registry;
    return registry;
}

void TfrxFunctionRegistry::AddMethod(const QString& declaration, TfrxFunction handler,
                                     const QString& category, const QString& description) {
    // "function Name(...): Type", "procedure Name(...)" or just "Name(...)".
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:(?:function|procedure)\\s+)?([A-Za-z_][A-Za-z0-9_]*)\\s*(?:\\(|:|;|$)"),
        QRegularExpression::CaseInsensitiveOption);
    // For "procedure (x)" the keyword group cannot match before the parenthesis, so the keyword
    // itself is captured and refused below; "function GetTextOfObj(nObj: Integer)" yields
    // GetTextOfObj.
    const QRegularExpressionMatch m = re.match(declaration);
    const QString word = m.hasMatch() ? m.captured(1).toLower() : QString();
    if (!m.hasMatch() || word == QLatin1String("function") || word == QLatin1String("procedure"))
        throw EReportError(QStringLiteral("No function name in the declaration \"%1\"").arg(declaration));
    if (!handler)
        throw EReportError(QStringLiteral("No handler for the function \"%1\"").arg(m.captured(1)));
    const QString name = m.captured(1);
    // Keyed in upper case so that lookups ignore case, while the entry keeps the declared
    // spelling; assignment replaces an earlier method of the same name.
    methods_[name.toUpper()] = Method{name, declaration, category, description, std::move(handler)};
}

bool TfrxFunctionRegistry::Has(const QString& name) const {
    return methods_.count(name.trimmed().toUpper()) > 0;
}

QVariant TfrxFunctionRegistry::Call(const QString& name, const QVariantList& params) const {
    const auto it = methods_.find(name.trimmed().toUpper());
    if (it == methods_.end())
        throw EReportError(QStringLiteral("Unknown function \"%1\"").arg(name));
    // The handler gets the name as the caller spelled it, untrimmed.
    return it->second.handler(name, params);
}

void TfrxFunctionRegistry::Remove(const QString& name) {
    methods_.erase(name.trimmed().toUpper());
}
