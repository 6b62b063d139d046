#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>

// A Wine prefix of its own, on the X display named by DISPLAY, for running programs of the
// Windows build the way they run on Windows. Everything started here shares the prefix's
// wineserver, so the programs see one desktop, one registry and one set of named objects.
class WinePrefix
{
public:
    struct Result
    {
        bool finished = false;
        int exitCode = -1;
        QByteArray output; // standard output
        QByteArray errors; // standard error
        QString text() const { return QString::fromUtf8(output + errors); }
    };

    // `wine` is the 64-bit loader (wine64), `wineserver` its server.
    WinePrefix(QString directory, QString wine, QString wineserver);
    // Ends every Windows process of the prefix.
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    // Creates the prefix's Windows folder tree and registry; about ten seconds the first time.
    bool initialise(int timeoutMs);
    // Folders searched for DLLs after the program's own (WINEPATH).
    void setDllFolders(const QStringList &unixFolders);
    // Sets a variable for the Windows programs. Wine does not pass QT_* variables on; these go
    // through under the WINE prefix Wine removes again (QT_QPA_PLATFORM as WINEQT_QPA_PLATFORM).
    void setQtVariable(const QString &name, const QString &value);

    // Runs a Windows program (or a program of Wine's own, such as reg or taskkill) to its end.
    Result run(const QStringList &arguments, int timeoutMs, const QByteArray &input = {}) const;
    // Starts one and leaves it running; standard error goes to this process's.
    std::unique_ptr<QProcess> start(const QStringList &arguments) const;
    // Ends every Windows process of the prefix at once.
    void killAll() const;

    // The path a Windows program sees for a file of this system: drive Z: is the root.
    static QString windowsPath(const QString &unixPath);

private:
    QString m_directory;
    QString m_wine;
    QString m_wineserver;
    QProcessEnvironment m_environment;
};
