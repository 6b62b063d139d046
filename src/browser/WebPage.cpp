#include "WebPage.h"

#include <QFile>

namespace {

struct Entry
{
    const char *path;
    const char *resource;
    const char *contentType;
};

constexpr Entry entries[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/remote.css", ":/web/remote.css", "text/css; charset=utf-8"},
    {"/remote.js", ":/web/remote.js", "text/javascript; charset=utf-8"},
    {"/video.js", ":/web/video.js", "text/javascript; charset=utf-8"},
    {"/video-worker.js", ":/web/video-worker.js", "text/javascript; charset=utf-8"},
};

} // namespace

std::optional<WebPage::File> WebPage::find(const QByteArray &path)
{
    for (const Entry &entry : entries) {
        if (path != entry.path)
            continue;
        QFile file(QString::fromLatin1(entry.resource));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return File{entry.contentType, file.readAll()};
    }
    return std::nullopt;
}

QByteArray WebPage::securityHeaders(const QByteArray &host)
{
    QByteArray connect = "'self'";
    // Some browsers do not count the page's own wss: origin as 'self'.
    if (!host.isEmpty())
        connect += " wss://" + host;
    return "Cache-Control: no-store\r\n"
           "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
           "img-src 'self' blob: data:; connect-src " +
           connect +
           "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-Frame-Options: DENY\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "Cross-Origin-Opener-Policy: same-origin\r\n"
           "Cross-Origin-Resource-Policy: same-origin\r\n";
}
