#pragma once
// The directory pickers of the search and statistics pages under test: the rows the directory
// dialogs offer, and the answer to the dialog a picker opens.

#include "FormContragent.h"
#include "FormPhrase.h"
#include "uDataQV.h"

#include "Statement.h"

#include <QApplication>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace qvtest {

// Adds the counterparty (name, address) and the phrases (type, text), then opens both lists
// afresh.
inline void AddDirectoryRows(TDM& dm, const QString& name, const QString& address,
                             const std::vector<std::pair<int, QString>>& phrases) {
    using platform::sqlite::Statement;
    Statement c(dm.ASQLite3DBd, QStringLiteral("insert into Contragent (nameT, nameB) values (:t, :b)"));
    c.BindWide(QStringLiteral("t"), name);
    c.BindWide(QStringLiteral("b"), address);
    c.Execute();
    for (const auto& [type, text] : phrases) {
        Statement p(dm.ASQLite3DBd, QStringLiteral("insert into Phrase (stype, name) values (:s, :n)"));
        p.BindInt64(QStringLiteral("s"), type);
        p.BindWide(QStringLiteral("n"), text);
        p.Execute();
    }
    dm.ASQContragent.Close();
    dm.ASQContragent.Open();
    dm.ASQPhrase.Close();
    dm.ASQPhrase.Open();
}

// Takes the current row of the phrase or counterparty dialog that is open and modal, as its OK
// does; a phrase dialog's type goes into *phraseType. For QTimer::singleShot(0, ...) before the
// click that opens the dialog.
inline std::function<void()> ChooseInOpenDirectory(int* phraseType) {
    return [phraseType] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* p = qobject_cast<TfPhrase*>(modal)) {
            *phraseType = p->type;
            p->aSelectOkExecute();
        } else if (auto* c = qobject_cast<TfContragent*>(modal)) {
            c->aSelectOkExecute();
        }
    };
}

} // namespace qvtest
