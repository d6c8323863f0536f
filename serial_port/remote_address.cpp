/*
 * Recognises, parses and normalises the names of ports on servers. isRemotePort looks at the
 * prefix alone, so a name it accepts may still be malformed; parseRemotePort then returns either
 * the address or a text for the user. remoteIdentity turns an address back into one canonical
 * name, and serverNameHint serves the names isRemotePort turns down.
 */
#include "remote_address.h"

#include <QRegularExpression>
#include <QUrl>

namespace brenhollow {
namespace {

constexpr QLatin1String kRfc2217("rfc2217://");
constexpr QLatin1String kRawTcp("tcp://");

} // namespace

bool isRemotePort(const QString& name)
{
    return name.startsWith(kRfc2217, Qt::CaseInsensitive) ||
           name.startsWith(kRawTcp, Qt::CaseInsensitive);
}

std::variant<RemoteAddress, QString> parseRemotePort(const QString& name)
{
    const QUrl url(name, QUrl::StrictMode);
    const QString form =
        QStringLiteral("%1 must be rfc2217://HOST:PORT or tcp://HOST:PORT").arg(name);
    if (!url.isValid() || url.host().isEmpty()) {
        // An IPv6 address without its brackets: its colons cannot be told from the port's.
        const qsizetype scheme = name.indexOf(QLatin1String("://"));
        const QString rest = scheme < 0 ? QString() : name.mid(scheme + 3);
        if (rest.count(u':') > 1 && !rest.startsWith(u'[')) {
            const qsizetype last = rest.lastIndexOf(u':');
            return QStringLiteral("%1: an IPv6 address goes in brackets: %2[%3]%4")
                .arg(name, name.left(scheme + 3), rest.left(last), rest.mid(last));
        }
        return form;
    }
    if (!url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == u"/") ||
        url.hasQuery() || url.hasFragment())
        return form;
    // QUrl gives -1 when the name has no port, so a missing port and port 0 both end here.
    if (url.port() < 1 || url.port() > 65535)
        return QStringLiteral("%1 needs a port number from 1 to 65535").arg(name);
    RemoteAddress address;
    address.protocol =
        url.scheme() == u"tcp" ? RemoteAddress::Protocol::RawTcp : RemoteAddress::Protocol::Rfc2217;
    address.host = url.host();
    address.port = static_cast<quint16>(url.port());
    return address;
}

QString serverNameHint(const QString& name)
{
    if (isRemotePort(name))
        return {};
    // HOST:PORT, HOST a name, an IPv4 address or a bracketed IPv6 one; or any scheme's URL.
    static const QRegularExpression hostAndPort(
        QStringLiteral(R"(^(?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\]):(\d{1,5})$)"));
    static const QRegularExpression otherScheme(
        QStringLiteral(R"(^([A-Za-z][A-Za-z0-9+.-]*)://(.+)$)"));
    QString rest;
    if (const auto match = otherScheme.match(name); match.hasMatch()) {
        rest = match.captured(2);
        if (match.captured(1).compare(u"telnet", Qt::CaseInsensitive) == 0)
            return QStringLiteral("a telnet port with RFC 2217 is named rfc2217://%1").arg(rest);
    } else if (hostAndPort.match(name).hasMatch()) {
        rest = name;
    } else {
        return {};
    }
    return QStringLiteral("a port on a serial device server is named rfc2217://%1 (telnet with "
                          "RFC 2217) or tcp://%1 (raw)")
        .arg(rest);
}

QString remoteIdentity(const RemoteAddress& address)
{
    const QString host = address.host.contains(u':') ? u'[' + address.host + u']' : address.host;
    return (address.protocol == RemoteAddress::Protocol::RawTcp ? kRawTcp : kRfc2217) +
           host.toLower() + u':' + QString::number(address.port);
}

} // namespace brenhollow
