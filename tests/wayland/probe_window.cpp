// A full-screen Wayland window for the end-to-end tests: four coloured quadrants the stream
// must show, and one line on standard output for every pointer, wheel and key event it gets,
// so the test sees what reached the desktop. A square in the middle changes colour every frame
// while it animates, so that the compositor has something new to send at its full rate: from
// the start with --animate, and on "animate on" / "animate off" lines on standard input. As a
// user's program would, it puts text on the clipboard ("copy TEXT", TEXT in hexadecimal code
// points joined by commas) and reads what is on it ("clipboard", answered "clipboard TEXT").
//
// Output: "ready W H", "done COMMAND", "focus in", "focus out", "motion X Y" (also when the pointer
// enters), "press B", "release B", "wheel DX DY", "key QTKEY MODIFIERS TEXT" (TEXT as hexadecimal
// code points joined by commas, or "-"), and for the paste key, instead of its key line, "paste
// TEXT" with what the clipboard held, read as a text field reads it.

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

class ProbeWindow : public QRasterWindow
{
public:
    explicit ProbeWindow(bool animate) : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        m_animation.setInterval(16);
        m_animation.callOnTimeout(this, [this] {
            ++m_frame;
            update(QRect(width() / 2 - 32, height() / 2 - 32, 64, 64));
        });
        if (animate)
            m_animation.start();
        QObject::connect(&m_input, &QSocketNotifier::activated, this, [this] { readCommand(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int w = width();
        const int h = height();
        painter.fillRect(0, 0, w / 2, h / 2, QColor(0xd0, 0x20, 0x20));
        painter.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(0x20, 0xb0, 0x40));
        painter.fillRect(0, h / 2, w / 2, h - h / 2, QColor(0x20, 0x40, 0xd0));
        painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(0xe0, 0xc0, 0x20));
        if (m_animation.isActive()) {
            painter.fillRect(w / 2 - 32, h / 2 - 32, 64, 64, (m_frame % 2) ? Qt::white : Qt::black);
        }
    }

    void exposeEvent(QExposeEvent *event) override
    {
        QRasterWindow::exposeEvent(event);
        sayWhetherReady();
    }

    // sway shows the window before it makes it full-screen: the full size comes with a resize
    // and no new expose.
    void resizeEvent(QResizeEvent *event) override
    {
        QRasterWindow::resizeEvent(event);
        if (isExposed())
            requestUpdate();
        sayWhetherReady();
    }

    void sayWhetherReady()
    {
        const QSize full = screen() ? screen()->size() : QSize();
        if (!m_ready && isExposed() && !full.isEmpty() && size() == full) {
            m_ready = true;
            say(QStringLiteral("ready %1 %2").arg(width()).arg(height()));
        }
    }

    void focusInEvent(QFocusEvent *) override { say(QStringLiteral("focus in")); }
    void focusOutEvent(QFocusEvent *) override { say(QStringLiteral("focus out")); }

    // The pointer arriving over the window is where it stands, as a motion is.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Enter) {
            const QPointF at = static_cast<QEnterEvent *>(event)->position();
            say(QStringLiteral("motion %1 %2").arg(int(at.x())).arg(int(at.y())));
        }
        return QRasterWindow::event(event);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        const QPointF at = event->position();
        say(QStringLiteral("motion %1 %2").arg(int(at.x())).arg(int(at.y())));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        say(QStringLiteral("press %1").arg(int(event->button())));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        say(QStringLiteral("release %1").arg(int(event->button())));
    }
    void wheelEvent(QWheelEvent *event) override
    {
        say(QStringLiteral("wheel %1 %2")
                .arg(event->angleDelta().x())
                .arg(event->angleDelta().y()));
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Paste)) {
            say(QStringLiteral("paste ") + hex(QGuiApplication::clipboard()->text()));
            return;
        }
        say(QStringLiteral("key %1 %2 %3")
                .arg(event->key())
                .arg(int(event->modifiers()))
                .arg(hex(event->text())));
    }

private:
    static QString hex(const QString &text)
    {
        QStringList codePoints;
        for (const char32_t codePoint : text.toUcs4())
            codePoints << QString::number(quint32(codePoint), 16);
        return codePoints.isEmpty() ? QStringLiteral("-") : codePoints.join(QLatin1Char(','));
    }

    void readCommand()
    {
        char buffer[256];
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0) {
            m_input.setEnabled(false);
            return;
        }
        m_commands += QByteArray(buffer, int(length));
        qsizetype end;
        while ((end = m_commands.indexOf('\n')) >= 0) {
            const QByteArray command = m_commands.left(end).trimmed();
            m_commands.remove(0, end + 1);
            if (command == "animate on") {
                m_animation.start();
            } else if (command == "animate off") {
                m_animation.stop();
            } else if (command.startsWith("copy ")) {
                QString text;
                for (const QByteArray &codePoint : command.mid(5).split(',')) {
                    const char32_t value = codePoint.toUInt(nullptr, 16);
                    text += QString::fromUcs4(&value, 1);
                }
                QGuiApplication::clipboard()->setText(text);
            } else if (command == "clipboard") {
                say(QStringLiteral("clipboard ") + hex(QGuiApplication::clipboard()->text()));
            }
            update();
            say(QStringLiteral("done ") + QString::fromUtf8(command));
        }
    }

    QSocketNotifier m_input;
    QByteArray m_commands;
    QTimer m_animation;
    int m_frame = 0;
    bool m_ready = false;
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    ProbeWindow window(app.arguments().contains(QStringLiteral("--animate")));
    window.setTitle(QStringLiteral("probe"));
    window.showFullScreen();
    return app.exec();
}
