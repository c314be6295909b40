/*
 * Implements the Prompter interface with Qt widgets. Message boxes turn an MB_ flag word into an
 * icon, a button set and a default button, then map the clicked button back to an answer code. The
 * open, save and folder pickers all pass through PrepareFileDialog, which switches to Qt's own
 * dialog, installs a proxy that rewrites folder types and dates, and widens the dialog.
 * Pipe-separated filter strings become Qt name filters through QtNameFilters and Patterns, and
 * DefaultSuffix normalises default extensions. DesktopUrl turns links and paths into a QUrl before
 * the desktop opens them, and RegisterQtPrompter installs a single static instance.
 */
#include "QtPrompter.h"

#include "AppLocale.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace platform {

namespace {

// Line breaks as the pages write them (CR LF, a lone CR) as Qt shows them.
QString PlainLines(const QString& text) {
    // CR LF pairs are replaced before lone CRs; in the other order "a\r\nb" would become "a\n\nb"
    // instead of "a\nb".
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// An empty caption falls back to the application title, so a box never shows a blank title bar.
QString TitleOr(const QString& caption) {
    return caption.isEmpty() ? ApplicationTitle() : caption;
}

// Any answer code not listed here maps to NoButton.
QMessageBox::StandardButton ButtonOf(int answer) {
    switch (answer) {
    case IDOK:
        return QMessageBox::Ok;
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDABORT:
        return QMessageBox::Abort;
    case IDRETRY:
        return QMessageBox::Retry;
    case IDIGNORE:
        return QMessageBox::Ignore;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    default:
        return QMessageBox::NoButton;
    }
}

// Only the icon bits of the flag word are compared, so button and default-button bits do not
// affect the result; no icon bits, or an unlisted value, gives no icon.
QMessageBox::Icon IconOf(int flags) {
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Splits on runs of semicolons and whitespace and drops empty pieces, so "*.cod; *.txt" gives
// ["*.cod", "*.txt"].
QStringList Patterns(const QString& text) {
    QStringList out;
    for (const QString& p : text.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
        out.append(p == QStringLiteral("*.*") ? QStringLiteral("*") : p);
    }
    return out;
}

// Picks the initial selection. An empty name gives the folder, and an absolute name or an empty
// folder gives the name unchanged. Otherwise the two are joined, so folder "/out" with name
// "a.cod" gives "/out/a.cod".
QString StartPath(const QString& folder, const QString& name) {
    if (name.isEmpty()) {
        return folder;
    }
    if (QFileInfo(name).isAbsolute() || folder.isEmpty()) {
        return name;
    }
    return QDir(folder).filePath(name);
}

QString FileListDate(const QDateTime& when) {
    // An invalid timestamp gives an empty cell rather than a malformed date.
    return when.isValid() ? when.toString(QStringLiteral("dd.MM.yyyy hh:mm")) : QString();
}

// In the file list a folder's type name comes from a translation that the installed Russian set
// lacks, and the dates from the system's locale, which need not be Russian: both are given here in
// the workstation's own form. Files keep their type names from the MIME database, which has them in
// Russian.
class RussianFileList : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Only DisplayRole is changed. Other roles, and any source model that is not a
    // QFileSystemModel, fall through to the base class. The type column is replaced only for
    // folders, while the date column is reformatted for every row.
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files != nullptr && index.isValid()) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == kTypeColumn && files->isDir(source))
                return QStringLiteral("Папка");
            if (index.column() == kDateColumn)
                return FileListDate(files->lastModified(source));
        }
        return QIdentityProxyModel::data(index, role);
    }

    // These indices follow QFileSystemModel's column order: name, size, type, date modified.
    static constexpr int kTypeColumn = 2;
    static constexpr int kDateColumn = 3;
};

// A Russian file list with room for its dates, and a side panel wide enough for its place names;
// the dialog grows by what they need, as far as the screen allows.
void PrepareFileDialog(QFileDialog& dialog) {
    // The proxy model and the child widgets looked up by object name below exist only in Qt's own
    // dialog, not in a native one.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Parented to the dialog, so the proxy is destroyed together with it.
    dialog.setProxyModel(new RussianFileList(&dialog));
    int grow = 0;
    // If the detail view is not found under this object name, no width is added for the date
    // column.
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const int margin = 2 * list->style()->pixelMetric(QStyle::PM_HeaderMargin) +
                           list->style()->pixelMetric(QStyle::PM_HeaderMarkSize);
        const int column = RussianFileList::kDateColumn;
        // The column must fit the widest date sample plus header margins on both sides.
        const int wanted =
            list->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00")) + 2 * margin;
        // grow counts only the width beyond the current section size, and the section is never
        // made narrower.
        grow += std::max(0, wanted - list->header()->sectionSize(column));
        list->header()->resizeSection(column, std::max(wanted, list->header()->sectionSize(column)));
    }
    if (auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
        const int frame = 2 * places->frameWidth() + places->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const int wanted = places->sizeHintForColumn(0) + frame;
        // Same rule for the places panel: only the shortfall against its current width is added to
        // grow.
        grow += std::max(0, wanted - places->width());
        places->setMinimumWidth(wanted);
    }
    const QSize size = dialog.sizeHint();
    const QScreen* screen = dialog.screen();
    // Without a screen, room equals the wanted width, so the min below leaves it as is. Example: a
    // hint width of 800 with grow 60 gives 860 on a 1920-wide screen, and 820 on an 820-wide one.
    const int room = screen != nullptr ? screen->availableGeometry().width() : size.width() + grow;
    dialog.resize(std::min(size.width() + grow, room), size.height());
}

// Shared by the open and save dialogs. Name filters are set only when parsing yields some, so Qt's
// default stays otherwise. Cancelling returns an empty string; accepting returns the first
// selected file.
QString RunFileDialog(QFileDialog& dialog, const QString& filter, const QString& defaultExt) {
    PrepareFileDialog(dialog);
    const QStringList filters = QtNameFilters(filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    dialog.setDefaultSuffix(DefaultSuffix(defaultExt));
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    return dialog.selectedFiles().value(0);
}

} // namespace

QStringList QtNameFilters(const QString& filter) {
    // Without a '|' the whole text is one pattern list, giving a single unnamed filter such as
    // "*.cod *.txt".
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    if (parts.size() == 1) {
        const QStringList pats = Patterns(filter);
        if (!pats.isEmpty()) {
            out.append(pats.join(QLatin1Char(' ')));
        }
        return out;
    }
    // Reads name|patterns pairs. A trailing name with no pattern part is ignored, a pair whose
    // patterns are empty is skipped, and an empty name leaves just the pattern list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList pats = Patterns(parts[i + 1]);
        if (pats.isEmpty()) {
            continue;
        }
        const QString name = parts[i].trimmed();
        const QString list = pats.join(QLatin1Char(' '));
        out.append(name.isEmpty() ? list : name + QStringLiteral(" (") + list + QLatin1Char(')'));
    }
    return out;
}

QString DefaultSuffix(const QString& defaultExt) {
    // Only one leading star is removed. "*.*" becomes ".*", then "*" once the dots are stripped,
    // and so ends up empty.
    QString ext = defaultExt.trimmed();
    if (ext.startsWith(QLatin1Char('*'))) {
        ext.remove(0, 1);
    }
    while (ext.startsWith(QLatin1Char('.'))) {
        ext.remove(0, 1);
    }
    return ext == QStringLiteral("*") ? QString() : ext;
}

QUrl DesktopUrl(const QString& url) {
    const QString text = url.trimmed();
    // text.mid(7) skips the seven characters of "mailto:", and the address after it is trimmed, so
    // "mailto:  a@b" opens "mailto:a@b".
    if (text.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)) {
        return QUrl(QStringLiteral("mailto:") + text.mid(7).trimmed(), QUrl::TolerantMode);
    }
    // A relative path counts as a file only if it contains no colon, so text such as "http:..." is
    // never taken for a relative file name.
    if (QFileInfo(text).isAbsolute() || (!text.contains(QLatin1Char(':')) && QFileInfo::exists(text))) {
        return QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
    }
    return QUrl(text, QUrl::TolerantMode);
}

int QtPrompter::MessageBox(const QString& text, const QString& caption, int flags) {
    // AnswersOf supplies the answer codes in button order. Each code is matched back against its
    // button after the box closes.
    const QList<int> answers = AnswersOf(flags);
    QMessageBox box(IconOf(flags), TitleOr(caption), PlainLines(text), QMessageBox::NoButton,
                    QApplication::activeWindow());
    // Plain text format keeps '<' and '&' in messages from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    for (int a : answers) {
        box.addButton(ButtonOf(a));
    }
    // MB_DEFBUTTON2 and MB_DEFBUTTON3 select button index 1 and 2. With fewer buttons than that,
    // value() falls back to the first, so DEFBUTTON3 with two buttons defaults to the first.
    qsizetype def = 0;
    if ((flags & MB_DEFMASK) == MB_DEFBUTTON2) {
        def = 1;
    } else if ((flags & MB_DEFMASK) == MB_DEFBUTTON3) {
        def = 2;
    }
    box.setDefaultButton(ButtonOf(answers.value(def, answers.front())));
    box.setEscapeButton(ButtonOf(CancelAnswerOf(flags)));
    box.exec();
    // The exec() result is not used; the clicked button is compared with each answer's button
    // instead. A box closed without a matching click returns the cancel answer.
    QAbstractButton* clicked = box.clickedButton();
    for (int a : answers) {
        if (clicked && clicked == box.button(ButtonOf(a))) {
            return a;
        }
    }
    return CancelAnswerOf(flags);
}

void QtPrompter::ShowMessage(const QString& text) {
    MessageBox(text, QString(), MB_OK | MB_ICONINFORMATION);
}

QString QtPrompter::GetOpenFileName(const QString& caption, const QString& folder, const QString& filter,
                                    const QString& defaultExt) {
    QFileDialog dialog(QApplication::activeWindow(), caption, folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Only a single, already existing file can be accepted.
    dialog.setFileMode(QFileDialog::ExistingFile);
    return RunFileDialog(dialog, filter, defaultExt);
}

QString QtPrompter::GetSaveFileName(const QString& caption, const QString& folder,
                                    const QString& proposedName, const QString& filter,
                                    const QString& defaultExt) {
    QFileDialog dialog(QApplication::activeWindow(), caption, folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user type a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!proposedName.isEmpty()) {
        dialog.selectFile(StartPath(folder, proposedName));
    }
    return RunFileDialog(dialog, filter, defaultExt);
}

QString QtPrompter::SelectFolder(const QString& caption, const QString& start) {
    // No name filters or default suffix here. This path calls PrepareFileDialog directly instead
    // of going through RunFileDialog.
    QFileDialog dialog(QApplication::activeWindow(), caption, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    PrepareFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    return dialog.selectedFiles().value(0);
}

bool QtPrompter::OpenUrl(const QString& url) {
    // Returns whether the desktop reported that it opened the address.
    return QDesktopServices::openUrl(DesktopUrl(url));
}

void RegisterQtPrompter() {
    // A function-local static: one instance lives for the rest of the process, and repeated calls
    // re-register the same object.
    static QtPrompter prompter;
    SetDefaultPrompter(&prompter);
}

} // namespace platform
