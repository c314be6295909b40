#include "OfficeBasic.h"

#include "OfficeUno.h"

#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/document/XEmbeddedScripts.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/XStorageBasedLibraryContainer.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/uno/Any.hxx>

#include <QStringList>

namespace platform::office {

namespace {

// The document library our modules go into.
const QString kBasicLibrary = QStringLiteral("Ardmoor");

// What a routine's result starts with when it reports a failure; the office's message follows.
const QString kBasicFailureMark = QChar(1) + QStringLiteral("ArdmoorBasicFailure") + QChar(1);

// What BasicReady answers once the office has compiled the module.
const QString kBasicReady = QStringLiteral("ready");

// Added to every module: the failure result of a routine, built from the error being trapped,
// and the routine that shows the module compiled (the office answers nothing at all from a
// module with an error in its text).
QString BasicSupportSource() {
    return QStringLiteral("\n"
                          "Function BasicFailure(ByVal place As String) As String\n"
                          "    BasicFailure = Chr(1) & \"ArdmoorBasicFailure\" & Chr(1) & place & \": \" & Error$ _\n"
                          "        & \" (\" & Err & \", \" & Erl & \")\"\n"
                          "End Function\n"
                          "\n"
                          "Function BasicReady(ByVal doc As Variant) As Variant\n"
                          "    BasicReady = \"ready\"\n"
                          "End Function\n");
}

css::uno::Any BasicArgument(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::QString:
        return css::uno::Any(Ou(value.toString()));
    case QMetaType::Bool:
        return css::uno::Any(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const qlonglong n = value.toLongLong();
        if (n >= SAL_MIN_INT32 && n <= SAL_MAX_INT32)
            return css::uno::Any(static_cast<sal_Int32>(n));
        return css::uno::Any(static_cast<double>(n));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return css::uno::Any(value.toDouble());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList items = value.toList();
        css::uno::Sequence<css::uno::Any> seq(items.size());
        css::uno::Any* out = seq.getArray();
        for (qsizetype i = 0; i < items.size(); ++i)
            out[i] = BasicArgument(items[i]);
        return css::uno::Any(seq);
    }
    default:
        throw EOfficeError(QStringLiteral("значение типа %1 не передаётся в модуль офиса")
                               .arg(QString::fromLatin1(value.typeName())));
    }
}

template <class E> bool SequenceResult(const css::uno::Any& any, QVariant& result);

QVariant BasicResult(const css::uno::Any& any) {
    switch (any.getValueTypeClass()) {
    case css::uno::TypeClass_VOID:
        return {};
    case css::uno::TypeClass_STRING:
        return Qs(any.get<OUString>());
    case css::uno::TypeClass_BOOLEAN:
        return any.get<bool>();
    case css::uno::TypeClass_BYTE:
    case css::uno::TypeClass_SHORT:
    case css::uno::TypeClass_UNSIGNED_SHORT:
    case css::uno::TypeClass_LONG:
        return static_cast<int>(any.get<sal_Int32>());
    case css::uno::TypeClass_UNSIGNED_LONG:
    case css::uno::TypeClass_HYPER:
    case css::uno::TypeClass_FLOAT:
    case css::uno::TypeClass_DOUBLE:
        return any.get<double>();
    case css::uno::TypeClass_SEQUENCE: {
        QVariant result;
        if (SequenceResult<css::uno::Any>(any, result) || SequenceResult<OUString>(any, result) ||
            SequenceResult<sal_Int32>(any, result) || SequenceResult<double>(any, result))
            return result;
        // An array of comparisons.
        css::uno::Sequence<sal_Bool> flags;
        if (any >>= flags) {
            QVariantList items;
            for (const sal_Bool flag : flags)
                items.append(flag != 0);
            return items;
        }
        break;
    }
    default:
        break;
    }
    throw EOfficeError(QStringLiteral("модуль офиса вернул значение типа %1").arg(Qs(any.getValueTypeName())));
}

template <class E> bool SequenceResult(const css::uno::Any& any, QVariant& result) {
    css::uno::Sequence<E> seq;
    if (!(any >>= seq))
        return false;
    QVariantList items;
    items.reserve(seq.getLength());
    for (const E& e : seq)
        items.append(BasicResult(css::uno::Any(e)));
    result = items;
    return true;
}

} // namespace

OfficeBasic::OfficeBasic(const std::shared_ptr<WordObject>& object, const QString& module, const QString& source)
    : module_(module) {
    WordObject& w = Use(object);
    Reference<css::uno::XInterface> provider;
    w.session->Run([&] {
        const Reference<css::script::XLibraryContainer> libraries(
            As<css::document::XEmbeddedScripts>(w.doc)->getBasicLibraries(), UNO_QUERY_THROW);
        if (!libraries->hasByName(Ou(kBasicLibrary)))
            libraries->createLibrary(Ou(kBasicLibrary));
        const Reference<css::container::XNameContainer> library(libraries->getByName(Ou(kBasicLibrary)),
                                                                UNO_QUERY_THROW);
        if (!library->hasByName(Ou(module)))
            library->insertByName(Ou(module), css::uno::Any(Ou(source + BasicSupportSource())));
        provider = As<css::script::provider::XScriptProviderSupplier>(w.doc)->getScriptProvider();
    });
    provider_ = MakeObject(w.session, provider, w.doc);
    if (Call(QStringLiteral("BasicReady")) != QVariant(kBasicReady))
        throw EOfficeError(QStringLiteral("офис не принял модуль %1: в его тексте ошибка").arg(module));
}

OfficeBasic::~OfficeBasic() = default;

void OfficeBasic::Remove() {
    if (!provider_)
        return;
    WordObject& w = Use(provider_);
    // Posted: the session's later calls find the module gone. The task holds the document, not
    // our object of it (that holds the session, which must not end on its own worker).
    w.session->Post([doc = w.doc, module = module_] {
        const Reference<css::script::XLibraryContainer> libraries(
            As<css::document::XEmbeddedScripts>(doc)->getBasicLibraries(), UNO_QUERY_THROW);
        if (!libraries->hasByName(Ou(kBasicLibrary)))
            return;
        const Reference<css::container::XNameContainer> library(libraries->getByName(Ou(kBasicLibrary)),
                                                                UNO_QUERY_THROW);
        if (library->hasByName(Ou(module)))
            library->removeByName(Ou(module));
        if (!library->hasElements())
            libraries->removeLibrary(Ou(kBasicLibrary));
        // The office made an empty standard library beside ours when it first set up the
        // document's libraries; it goes too, so that the document's libraries are as before.
        const OUString standard("Standard");
        if (libraries->hasByName(standard)) {
            const Reference<css::container::XNameContainer> empty(libraries->getByName(standard), UNO_QUERY);
            if (empty.is() && !empty->hasElements())
                libraries->removeLibrary(standard);
        }
    });
    scripts_.clear();
    provider_.reset();
}

QVariant OfficeBasic::Call(const QString& routine, const QVariantList& arguments) {
    std::shared_ptr<WordObject>& script = scripts_[routine];
    if (!script) {
        script = OnWorker(provider_, [&](WordObject& w) {
            const QString url = QStringLiteral("vnd.sun.star.script:%1.%2.%3?language=Basic&location=document")
                                    .arg(kBasicLibrary, module_, routine);
            Reference<css::uno::XInterface> s =
                As<css::script::provider::XScriptProvider>(w.a)->getScript(Ou(url));
            return MakeObject(w.session, s, w.doc);
        });
    }
    // Converted here, before the office is asked: a value the module cannot take is refused
    // without any office call.
    css::uno::Sequence<css::uno::Any> params(arguments.size() + 1);
    css::uno::Any* p = params.getArray();
    for (qsizetype i = 0; i < arguments.size(); ++i)
        p[i + 1] = BasicArgument(arguments[i]);
    const QVariant result = OnWorker(script, [&](WordObject& w) {
        params.getArray()[0] <<= w.doc;
        css::uno::Sequence<sal_Int16> outIndex;
        css::uno::Sequence<css::uno::Any> out;
        return BasicResult(As<css::script::provider::XScript>(w.a)->invoke(params, outIndex, out));
    });
    if (result.typeId() == QMetaType::QString) {
        const QString text = result.toString();
        if (text.startsWith(kBasicFailureMark))
            throw EOfficeError(text.mid(kBasicFailureMark.size()));
    }
    return result;
}

} // namespace platform::office
