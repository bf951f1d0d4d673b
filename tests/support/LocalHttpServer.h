// An HTTP server on 127.0.0.1 for the update tests: answers by path, on the thread that
// runs its event loop; an unknown path gets 404. Made with `Tls::On` it speaks https with
// a self-signed certificate for 127.0.0.1 and localhost, which trustTls() makes this
// process trust.
#pragma once

#include <QHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <string>

class LocalHttpServer : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location;  // a redirect's target
        int delayMs = 0;      // -1: never answers
        bool trickle = false; // announces 10 MB and sends 1 KB every 50 ms
    };
    static Answer ok(QByteArray body, int status = 200, int delayMs = 0) {
        return {status, std::move(body), {}, delayMs, false};
    }
    static Answer redirect(QByteArray location) { return {302, {}, std::move(location), 0, false}; }
    static Answer trickling() { return {200, {}, {}, 0, true}; }
    static Answer silent() { return {200, {}, {}, -1, false}; }

    QHash<QString, Answer> answers;
    QList<QByteArray> requests;
    int connections = 0; // accepted, whether a request came or not

    enum class Tls { Off, On };
    explicit LocalHttpServer(Tls tls = Tls::Off) : tls_(tls == Tls::On) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        });
    }
    QString base() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(serverPort());
    }
    std::wstring address() const { return L"127.0.0.1:" + std::to_wstring(serverPort()); }

    // Makes every TLS connection of this process accept the servers' certificate.
    static void trustTls() {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(QSslCertificate(kCertificate));
        QSslConfiguration::setDefaultConfiguration(config);
    }

protected:
    void incomingConnection(qintptr handle) override {
        ++connections;
        if (!tls_) {
            QTcpServer::incomingConnection(handle);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(QSslCertificate(kCertificate));
        socket->setPrivateKey(QSslKey(kKey, QSsl::Ec));
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    // Made once with openssl req -x509 (EC P-256, valid for 100 years).
    static constexpr const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBmzCCAUGgAwIBAgIUH9neioqT/TGl9dwl6BynNJ/+hPAwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIwOTAyMzAwNVoYDzIxMjYxMTE1
MDIzMDA1WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAROKxOo4Jpv/NbEE94GiWHQFKJDZOqv0Ge0cFENZpsLX6Tpc8CuM/oe
rgh4WiZ+BGsaxiHEcS3wfqtu/JS6UlKNo28wbTAdBgNVHQ4EFgQUTzzJsLDzz8Pg
DL2PFbjEtP8cxxswHwYDVR0jBBgwFoAUTzzJsLDzz8PgDL2PFbjEtP8cxxswDwYD
VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARhwR/AAABgglsb2NhbGhvc3QwCgYIKoZI
zj0EAwIDSAAwRQIhALkw607QHHmG/P4SO9DEeiOeNCi13umFI+Ik5HMkuq+MAiBS
l8swUhfanKH0bkt1WlmrQOxcuwUWyxN+m+HvQ44TnQ==
-----END CERTIFICATE-----)";
    static constexpr const char kKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgpvnnNUZcka/ybsze
auSPuWUtFqnqSQsrCQX8g/xSmSWhRANCAAROKxOo4Jpv/NbEE94GiWHQFKJDZOqv
0Ge0cFENZpsLX6Tpc8CuM/oergh4WiZ+BGsaxiHEcS3wfqtu/JS6UlKN
-----END PRIVATE KEY-----)";
    bool tls_ = false;

    void read(QTcpSocket* socket) {
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        const int head = request.indexOf("\r\n\r\n");
        const int length = request.indexOf("Content-Length: ");
        const int body =
            length >= 0 && length < head ? request.mid(length + 16, 10).split('\r')[0].toInt() : 0;
        if (head < 0 || request.size() < head + 4 + body || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        requests << request;
        const Answer answer =
            answers.value(QString::fromLatin1(request.split(' ').value(1)), ok("missing", 404));
        if (answer.delayMs >= 0)
            QTimer::singleShot(answer.delayMs, socket, [socket, answer] { reply(socket, answer); });
    }

    static void reply(QTcpSocket* socket, const Answer& answer) {
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nConnection: close\r\n";
        if (!answer.location.isEmpty())
            head += "Location: " + answer.location + "\r\n";
        if (answer.trickle) {
            socket->write(head + "Content-Length: 10485760\r\n\r\n");
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket,
                             [socket] { socket->write(QByteArray(1024, 'x')); });
            timer->start(50);
            return;
        }
        socket->write(head + "Content-Length: " + QByteArray::number(answer.body.size()) +
                      "\r\n\r\n" + answer.body);
        socket->disconnectFromHost();
    }
};
