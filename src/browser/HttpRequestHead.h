#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <map>
#include <optional>

// The head of one HTTP/1.1 request as the browser's page server needs it: the method, the
// target and the header fields. Pure parsing, with nothing read from a socket.
struct HttpRequestHead
{
    // A head longer than this is refused whole: a page and a WebSocket handshake need far less.
    static constexpr qsizetype maxBytes = 8192;
    static constexpr int maxFields = 64;

    enum class Result { Incomplete, Complete, Invalid };

    QByteArray method;
    QByteArray target;
    // Field names in lower case; a repeated field keeps its last value.
    std::map<QByteArray, QByteArray> fields;
    // How many bytes the head took, its blank line included.
    qsizetype size = 0;

    // The value of a field, or an empty array when the request has none.
    QByteArray field(const char *lowerCaseName) const;
    // Whether a comma-separated field lists `token`, compared without regard to case.
    bool fieldHasToken(const char *lowerCaseName, QByteArrayView token) const;

    // Reads the head at the start of `bytes`: Incomplete while its blank line has not come (and
    // it is still within maxBytes), Invalid for anything that is not a well-formed HTTP/1.1
    // request head.
    static Result parse(QByteArrayView bytes, HttpRequestHead &head);
};
