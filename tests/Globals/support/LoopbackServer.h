#pragma once
// Runs the loopback central server (tools/central_server) for a test: HTTPS on 127.0.0.1
// with its test CA, answers from a script the test writes, every request and TLS connection
// recorded. Header only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <memory>

class LoopbackServer {
public:
    // work: the server's own folder (certificates, script, records); caDir: the folder of
    // the test CA (made there when missing, so that several servers can share it).
    LoopbackServer(QString work, QString caDir) : work_(std::move(work)), caDir_(std::move(caDir)) {}

    ~LoopbackServer() { Stop(); }

    // Starts the server with the further arguments (such as "--client-cert", "required").
    // False with error set when it does not come up.
    bool Start(const QStringList& extra, QString* error) {
        QDir().mkpath(work_);
        WriteScript(QJsonObject());
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{QStringLiteral(CORVANE_SOURCE_DIR "/tools/central_server/central_server.py"),
                         "--work",
                         work_,
                         "--ca-dir",
                         caDir_,
                         "--script",
                         ScriptFile(),
                         "--record",
                         RecordFile(),
                         "--tls-log",
                         TlsLogFile(),
                         "--watch-stdin"};
        args << extra;
        process_->start(QStringLiteral("python3"), args);
        if (!process_->waitForStarted(30000)) {
            *error = QStringLiteral("python3 cannot be started");
            return false;
        }
        QByteArray out;
        while (!out.contains('\n')) {
            if (!process_->waitForReadyRead(60000)) {
                *error = QStringLiteral("the server did not start: ") +
                         QString::fromUtf8(process_->readAllStandardError());
                return false;
            }
            out += process_->readAllStandardOutput();
        }
        const QByteArray first = out.left(out.indexOf('\n')).trimmed();
        if (!first.startsWith("PORT ")) {
            *error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(first);
            return false;
        }
        port_ = first.mid(5).toInt();
        return port_ > 0;
    }

    void Stop() {
        if (!process_)
            return;
        process_->closeWriteChannel(); // --watch-stdin: the server ends by itself
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }

    int Port() const { return port_; }
    QString CaFile() const { return caDir_ + "/ca.pem"; }
    QString ScriptFile() const { return work_ + "/script.json"; }
    QString RecordFile() const { return work_ + "/requests.jsonl"; }
    QString TlsLogFile() const { return work_ + "/tls.jsonl"; }

    // Replaces the script ({"routes": routes}) and forgets the records so far.
    void WriteScript(const QJsonObject& routes) {
        QSaveFile f(ScriptFile());
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(QJsonObject{{"routes", routes}}).toJson());
        f.commit();
        QFile::remove(RecordFile());
        QFile::remove(TlsLogFile());
    }

    // The recorded requests since the last WriteScript, in order.
    QList<QJsonObject> Requests() const { return ReadLines(RecordFile()); }
    // The TLS connections since the last WriteScript, in order.
    QList<QJsonObject> TlsConnections() const { return ReadLines(TlsLogFile()); }

    // The values of the header name (letter case aside) of a recorded request.
    static QStringList HeaderValues(const QJsonObject& request, const QString& name) {
        QStringList values;
        for (const QJsonValue& h : request["headers"].toArray()) {
            const QJsonArray pair = h.toArray();
            if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                values << pair.at(1).toString();
        }
        return values;
    }

    static QByteArray Body(const QJsonObject& request) {
        return QByteArray::fromBase64(request["body_base64"].toString().toLatin1());
    }

private:
    static QList<QJsonObject> ReadLines(const QString& path) {
        QList<QJsonObject> out;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        }
        return out;
    }

    QString work_;
    QString caDir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};
