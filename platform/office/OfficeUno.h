#pragma once
// Inside the office layer only: the UNO side of the session and of the document objects.

#include "Office.h"

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/uno/XInterface.hpp>
#include <rtl/ustring.hxx>

#include <QString>

#include <com/sun/star/uno/Sequence.hxx>

#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace platform::office {

using rtl::OUString;
namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

inline OUString Ou(const QString& s) {
    return OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size());
}
template <class E> css::uno::Sequence<E> SequenceOf(std::initializer_list<E> items) {
    return css::uno::Sequence<E>(items.begin(), static_cast<sal_Int32>(items.size()));
}
inline QString Qs(const OUString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}
// The interface T of x, or the office's exception when x does not offer it.
template <class T> Reference<T> As(const Reference<css::uno::XInterface>& x) {
    return Reference<T>(x, UNO_QUERY_THROW);
}

struct OfficeSession::Impl {
    OfficeStart start;
    Reference<css::uno::XComponentContext> context;
    Reference<css::frame::XDesktop2> desktop;
    // The bridge to the office over the pipe: disposed when the session ends, so that its
    // threads are gone before the process ends.
    Reference<css::uno::XInterface> bridge;
    long pid = 0; // the office process this session started as its own, else 0
    // Our Basic modules known to be in a document (see OfficeBasic), by the document's reference
    // and the module's name: the document's script provider and the routines looked up so far.
    // Touched on the worker only.
    struct BasicModule {
        Reference<css::uno::XInterface> doc;
        Reference<css::uno::XInterface> provider;
        std::map<QString, Reference<css::uno::XInterface>> scripts;
    };
    std::map<std::pair<const void*, QString>, BasicModule> basicModules;
    struct Worker;
    std::unique_ptr<Worker> worker;
};

// Forgets the Basic modules known to be in doc (on the worker; no call to the office): for a
// document that is being closed.
void ForgetBasicModules(OfficeSession::Impl& session, const Reference<css::uno::XInterface>& doc);

// One object of the document models: what it refers to in the office and the session whose
// worker thread alone touches it (it is also released there).
struct WordObject {
    std::shared_ptr<OfficeSession> session;
    Reference<css::uno::XInterface> a;   // the object itself (cursor, table, cell, style, ...)
    Reference<css::uno::XInterface> doc; // its document
    Reference<css::uno::XInterface> c;   // a companion (the text of a range, a cell's table)
    int i = 0;                           // an index (a row), or a kind flag of a range
    int j = 0;
    // The range a spreadsheet application copied last, shared by its workbooks and ranges.
    std::shared_ptr<std::shared_ptr<WordObject>> clipboard;
    ~WordObject();
};

std::shared_ptr<WordObject> MakeObject(const std::shared_ptr<OfficeSession>& session,
                                       Reference<css::uno::XInterface> a, Reference<css::uno::XInterface> doc,
                                       Reference<css::uno::XInterface> c = {}, int i = 0, int j = 0);

// The object o, or EOfficeError when it is empty (an object made by default).
WordObject& Use(const std::shared_ptr<WordObject>& o);

// Runs f on o's session worker and returns its result.
template <class F> auto OnWorker(const std::shared_ptr<WordObject>& o, F&& f) -> decltype(f(Use(o))) {
    WordObject& w = Use(o);
    using R = decltype(f(w));
    if constexpr (std::is_void_v<R>) {
        w.session->Run([&] { f(w); });
    } else {
        R result{};
        w.session->Run([&] { result = f(w); });
        return result;
    }
}

} // namespace platform::office
