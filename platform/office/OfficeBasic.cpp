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

#include <QFile>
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

// The entry of our module in the document of w, or EOfficeError when it has been taken out.
OfficeSession::Impl::BasicModule& KnownBasicModule(WordObject& w, const QString& module) {
    auto& known = w.session->Internals().basicModules;
    const auto found = known.find({w.doc.get(), module});
    if (found == known.end())
        throw EOfficeError(QStringLiteral("модуль офиса %1 уже убран из документа").arg(module));
    return found->second;
}

// Runs a routine of the module in the document of w (on the worker); its result as the office
// gave it.
QVariant InvokeBasic(WordObject& w, const QString& module, const QString& routine,
                     css::uno::Sequence<css::uno::Any>& params) {
    OfficeSession::Impl::BasicModule& entry = KnownBasicModule(w, module);
    Reference<css::uno::XInterface>& script = entry.scripts[routine];
    if (!script.is()) {
        const QString url = QStringLiteral("vnd.sun.star.script:%1.%2.%3?language=Basic&location=document")
                                .arg(kBasicLibrary, module, routine);
        script = As<css::script::provider::XScriptProvider>(entry.provider)->getScript(Ou(url));
    }
    params.getArray()[0] <<= w.doc;
    css::uno::Sequence<sal_Int16> outIndex;
    css::uno::Sequence<css::uno::Any> out;
    return BasicResult(As<css::script::provider::XScript>(script)->invoke(params, outIndex, out));
}

// Takes the module out of doc's libraries, and our library and the office's empty standard one
// with it when they are left empty.
void RemoveBasicModule(const Reference<css::uno::XInterface>& doc, const QString& module) {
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
}

} // namespace

QString BasicResource(const QString& resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw EOfficeError(QStringLiteral("В программе нет модуля офиса ") + resource);
    return QString::fromUtf8(file.readAll());
}

void ForgetBasicModules(OfficeSession::Impl& session, const Reference<css::uno::XInterface>& doc) {
    std::erase_if(session.basicModules, [&](const auto& entry) { return entry.first.first == doc.get(); });
}

OfficeBasic::OfficeBasic(const std::shared_ptr<WordObject>& object, const QString& module, const QString& source)
    : module_(module) {
    WordObject& w = Use(object);
    // A module this session has added to the document and seen compiled costs no office call.
    w.session->Run([&] {
        auto& known = w.session->Internals().basicModules;
        if (known.count({w.doc.get(), module}) != 0)
            return;
        const Reference<css::script::XLibraryContainer> libraries(
            As<css::document::XEmbeddedScripts>(w.doc)->getBasicLibraries(), UNO_QUERY_THROW);
        if (!libraries->hasByName(Ou(kBasicLibrary)))
            libraries->createLibrary(Ou(kBasicLibrary));
        const Reference<css::container::XNameContainer> library(libraries->getByName(Ou(kBasicLibrary)),
                                                                UNO_QUERY_THROW);
        if (!library->hasByName(Ou(module)))
            library->insertByName(Ou(module), css::uno::Any(Ou(source + BasicSupportSource())));
        OfficeSession::Impl::BasicModule& entry = known[{w.doc.get(), module}];
        entry.doc = w.doc;
        entry.provider = As<css::script::provider::XScriptProviderSupplier>(w.doc)->getScriptProvider();
        css::uno::Sequence<css::uno::Any> params(1);
        QVariant ready;
        try {
            ready = InvokeBasic(w, module, QStringLiteral("BasicReady"), params);
        } catch (...) {
            known.erase({w.doc.get(), module});
            throw;
        }
        if (ready != QVariant(kBasicReady)) {
            known.erase({w.doc.get(), module});
            RemoveBasicModule(w.doc, module);
            throw EOfficeError(QStringLiteral("офис не принял модуль %1: в его тексте ошибка").arg(module));
        }
    });
    doc_ = MakeObject(w.session, w.doc, w.doc);
}

OfficeBasic::~OfficeBasic() = default;

void OfficeBasic::Remove() {
    if (!doc_)
        return;
    WordObject& w = Use(doc_);
    // Posted: the session's later calls find the module gone. The task holds the document, not
    // our object of it (that holds the session, which must not end on its own worker).
    OfficeSession::Impl* session = &w.session->Internals();
    w.session->Post([session, doc = w.doc, module = module_] {
        session->basicModules.erase({doc.get(), module});
        RemoveBasicModule(doc, module);
    });
    doc_.reset();
}

void OfficeBasic::RemoveNow(const std::shared_ptr<WordObject>& object, const QString& module) {
    OnWorker(object, [&](WordObject& w) {
        w.session->Internals().basicModules.erase({w.doc.get(), module});
        RemoveBasicModule(w.doc, module);
    });
}

QVariant OfficeBasic::Call(const QString& routine, const QVariantList& arguments) {
    // Converted here, before the office is asked: a value the module cannot take is refused
    // without any office call.
    css::uno::Sequence<css::uno::Any> params(arguments.size() + 1);
    css::uno::Any* p = params.getArray();
    for (qsizetype i = 0; i < arguments.size(); ++i)
        p[i + 1] = BasicArgument(arguments[i]);
    const QVariant result = OnWorker(doc_, [&](WordObject& w) { return InvokeBasic(w, module_, routine, params); });
    if (result.typeId() == QMetaType::QString) {
        const QString text = result.toString();
        if (text.startsWith(kBasicFailureMark))
            throw EOfficeError(text.mid(kBasicFailureMark.size()));
    }
    return result;
}

} // namespace platform::office
