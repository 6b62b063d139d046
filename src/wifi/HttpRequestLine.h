#pragma once

#include <QByteArrayView>

// Whether a line is an HTTP request line: a method token, a space, a target, then " HTTP/".
// Every request a browser makes starts with one (WebSocket upgrades and the preflight of a
// cross-origin request included), and no phone ever sends one.
bool isHttpRequestLine(QByteArrayView line);
