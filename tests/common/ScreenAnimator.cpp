/*
 * Fills a rectangle of the root window with a new colour on each timer tick, over an Xlib
 * connection held from constructor to destructor. If the connection did not open, a tick paints
 * and counts nothing.
 */
#include "ScreenAnimator.h"

#include <X11/Xlib.h>

ScreenAnimator::ScreenAnimator(QRect area, int intervalMs, const QString &displayName,
                               QObject *parent)
    : QObject(parent),
      m_display(
          XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.toLocal8Bit().constData())),
      m_area(area)
{
    m_timer.setInterval(intervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScreenAnimator::paint);
}

ScreenAnimator::~ScreenAnimator()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void ScreenAnimator::paint()
{
    if (!m_display)
        return;
    // Counted before the colour is derived, so the first paint gets 1 * 0x3b9a5d, not black.
    ++m_paints;
    // Colours far apart from one paint to the next, so that no two frames look alike.
    const unsigned long rgb = (static_cast<unsigned long>(m_paints) * 0x3b9a5d) & 0xffffff;
    const Window root = DefaultRootWindow(m_display);
    const GC gc = XCreateGC(m_display, root, 0, nullptr);
    XSetForeground(m_display, gc, rgb);
    XFillRectangle(m_display, root, gc, m_area.x(), m_area.y(),
                   static_cast<unsigned>(m_area.width()), static_cast<unsigned>(m_area.height()));
    XFreeGC(m_display, gc);
    // Nothing here waits for a reply, so unflushed requests could linger in Xlib's buffer.
    XFlush(m_display);
}
