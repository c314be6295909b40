#pragma once
// Functions that report texts may call: the registry stands in for the script engine's
// modules of functions.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <map>

using TfrxFunction = std::function<QVariant(const QString& methodName, const QVariantList& params)>;

class TfrxFunctionRegistry {
public:
    static TfrxFunctionRegistry& Global();
    // declaration such as "function GetTextOfObj(nObj: Integer): WideString"; the name is taken
    // from it and looked up ignoring case. A second registration of a name replaces the first.
    // EReportError when no name can be read from the declaration.
    void AddMethod(const QString& declaration, TfrxFunction handler, const QString& category,
                   const QString& description);
    bool Has(const QString& name) const;
    // EReportError when the name is unknown.
    QVariant Call(const QString& name, const QVariantList& params) const;
    void Remove(const QString& name);

private:
    struct Method {
        QString name, declaration, category, description;
        TfrxFunction handler;
    };
    std::map<QString, Method> methods_; // by upper-case name
};
