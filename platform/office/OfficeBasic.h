#pragma once
// A Basic module of ours run inside the office, in a document's own Basic library, so that a
// loop of many office operations costs one round trip over the pipe instead of one per
// operation. The module lives only in the open document: it is added to a new library of the
// document at run time, asks nothing of macro security and leaves the document unmodified.
//
// Every routine is called with the document as its first argument, followed by the caller's
// arguments. A routine traps its own errors with
//     On Error GoTo Failed
//     ...
//     Exit Function
//   Failed:
//     Name = BasicFailure("Name")
// and the call turns that result into EOfficeError with the office's message (the office
// itself drops a Basic error that no routine traps).
//
// Arguments: QString, int, double, bool and lists of them (QVariantList, QStringList), nested
// as deep as needed; a list arrives in Basic as an array counted from 0. Results come back
// the same way: texts as QString, whole numbers as int, other numbers as double, arrays as
// QVariantList, an empty result as an invalid QVariant. A list passed as the only argument is
// wrapped, Call(name, {QVariant(list)}): the braces alone would copy the list as the arguments.

#include "Office.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace platform::office {

struct WordObject;

// The Basic source the program keeps among its resources under `resource` (":/basic/Word.bas");
// EOfficeError when the program lacks it.
QString BasicResource(const QString& resource);

class OfficeBasic {
public:
    // Adds the module `module` with the Basic source `source` to the document of `object` (any
    // object of a Writer document or Calc workbook of this layer), unless the document holds it
    // already; EOfficeError when the office cannot compile the module. The session remembers the
    // module in the document: a later object for the same document and module costs no call to
    // the office, until the module is removed or the document is closed through this layer.
    OfficeBasic(const std::shared_ptr<WordObject>& object, const QString& module, const QString& source);
    ~OfficeBasic();
    OfficeBasic(const OfficeBasic&) = delete;
    OfficeBasic& operator=(const OfficeBasic&) = delete;

    // Runs the routine and returns its result; EOfficeError with the office's message when the
    // routine reported a failure or the office could not run it.
    QVariant Call(const QString& routine, const QVariantList& arguments = {});

    // Takes the module out of the document again, and our library with it when that leaves the
    // library empty, so that a copy the user saves carries no macro of ours. The caller does
    // not wait for it: the session's later calls find the module gone (a failure to take it
    // out is dropped). Calls fail afterwards; removing twice does nothing.
    void Remove();

    // Takes the module `module` out of the document of `object` now, as Remove does, and waits
    // for it: EOfficeError when the office refuses. A document without the module is left as it
    // is (nothing is added to it).
    static void RemoveNow(const std::shared_ptr<WordObject>& object, const QString& module);

private:
    std::shared_ptr<WordObject> doc_; // the document; empty once removed
    QString module_;
};

} // namespace platform::office
