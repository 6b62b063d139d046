#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

typedef struct _XDisplay Display;

// Repaints a rectangle of the root window in a new colour at a steady rate, as a clock, a
// video or a scrolling page would: every stream tick then has something new to send. Paints
// over its own X connection, on the thread that owns it.
class ScreenAnimator : public QObject
{
    Q_OBJECT

public:
    // DISPLAY when displayName is empty.
    explicit ScreenAnimator(QRect area, int intervalMs = 10, const QString &displayName = {},
                            QObject *parent = nullptr);
    ~ScreenAnimator() override;

    bool isOpen() const { return m_display != nullptr; }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    int paints() const { return m_paints; }

private:
    void paint();

    Display *m_display;
    QRect m_area;
    QTimer m_timer;
    int m_paints = 0;
};
