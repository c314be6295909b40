// Thornwick: fills the work copy of the workstation's database from a restore XML file and
// tells the workstation how far it came. It shows nothing and always ends with exit code 0.

#include "uThornwick.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int ThornwickMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const TThornwickReply reply = RunThornwick(QCoreApplication::arguments().value(1));
    const QByteArray failure = FailureLine(reply);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", failure.constData());
        std::fflush(stderr);
    }
    std::printf("%s\n", ReplyLine(reply).constData());
    std::fflush(stdout);
    return 0;
}

int main(int argc, char** argv) {
    return ThornwickMain(argc, argv);
}
