#include "ThrottledWarning.h"

#include <QDebug>

ThrottledWarning::ThrottledWarning(QString text, int windowMs, QObject *parent)
    : QObject(parent), m_text(std::move(text))
{
    m_window.setSingleShot(true);
    m_window.setInterval(windowMs);
    connect(&m_window, &QTimer::timeout, this, &ThrottledWarning::endWindow);
}

void ThrottledWarning::warn(const QString &detail)
{
    if (m_window.isActive()) {
        ++m_held;
        m_lastDetail = detail;
        return;
    }
    qWarning().noquote() << m_text << detail;
    m_window.start();
}

void ThrottledWarning::endWindow()
{
    if (m_held == 0)
        return;
    qWarning().noquote()
        << m_text << m_lastDetail
        << QStringLiteral("(%1 more in the last %2 ms)").arg(m_held).arg(m_window.interval());
    m_held = 0;
    m_window.start();
}
