#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// A warning that peers can cause at will (a refused connection, a web page's request, an
// over-long line): the first is logged at once, later ones are counted and the count is logged
// at most once a window, so a storm of them cannot flood the log.
class ThrottledWarning : public QObject
{
    Q_OBJECT

public:
    explicit ThrottledWarning(QString text, int windowMs = 1000, QObject *parent = nullptr);

    // Logs "<text> <detail>", or counts it when one was logged less than a window ago.
    void warn(const QString &detail);

private:
    void endWindow();

    QString m_text;
    QTimer m_window;
    int m_held = 0;
    QString m_lastDetail;
};
