#pragma once

#include <QByteArray>

#include <optional>

// The web remote's page: its files, built into the program, and the headers every answer
// carries so that the page runs only what it brought and nothing else can frame or read it.
namespace WebPage {

inline constexpr char linkPath[] = "/link";

struct File
{
    QByteArray contentType;
    QByteArray bytes;
};

// The file served at `path`, if the page has one there.
std::optional<File> find(const QByteArray &path);

// Header lines (each ending in CR LF) for an answer to a request made to `host`.
QByteArray securityHeaders(const QByteArray &host);

} // namespace WebPage
