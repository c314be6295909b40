// The update installer program: installs the packages its command line names and starts the
// workstation again.

#include "uKessly.h"

#include "QtPrompter.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

// Message boxes need the window system: the application is made for the first one only, so
// an installation without a message needs no display.
class TLazyPrompter : public platform::QtPrompter {
public:
    // The application sees the program's name only: the entries are no options of its own.
    explicit TLazyPrompter(char* program) : argv_{program, nullptr} {}
    int MessageBox(const QString& text, const QString& caption, int flags) override {
        // The installer has no window of its own: what it tells the user also goes to its
        // standard error, for whoever started it.
        std::fprintf(stderr, "Kessly: %s\n", text.toUtf8().constData());
        std::fflush(stderr);
        if (!QApplication::instance()) {
            app_ = std::make_unique<QApplication>(argc_, argv_);
            QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
        }
        return platform::QtPrompter::MessageBox(text, caption, flags);
    }

private:
    int argc_ = 1;
    char* argv_[2];
    std::unique_ptr<QApplication> app_;
};

} // namespace

int main(int argc, char** argv) {
    // The command line as one text: the arguments after the program's name, joined by blanks.
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    kessly::RemoveStagedFilesOnTermination();
    TLazyPrompter prompter(argv[0]);
    platform::ScopedPrompter scoped(prompter);
    return kessly::KesslyMain(words.join(QLatin1Char(' ')), kessly::SystemEnvironment());
}
