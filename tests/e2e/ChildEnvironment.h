#pragma once

#include <QProcessEnvironment>

// The environment for the built programs started by these tests: this process's own, and in
// sanitizer builds LeakSanitizer told to leave __tls_get_addr alone, without which it crashes
// at exit on the thread-local storage of the dynamically loaded JPEG plug-in.
inline QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                           QStringLiteral("intercept_tls_get_addr=0"));
    return environment;
}
