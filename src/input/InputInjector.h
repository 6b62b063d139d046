#pragma once

#include "InputRecords.h"
#include "InputSink.h"

#include <QChar>
#include <QString>

// The pointer, keyboard and text operations of the command language. Each builds its records
// and hands them to the sink in one batch, or does nothing when there is nothing to inject.
// Keeps no state of its own; every batch goes to the sink as sent for `origin`.
class InputInjector
{
public:
    explicit InputInjector(InputSink &sink, InputOrigin origin = 0);

    void moveRelative(int dx, int dy);
    void moveAbsolute(float x, float y);
    void pressLeftButton();
    void releaseLeftButton();
    void clickButton(MouseButton button);
    void scrollWheel(int delta, bool horizontal);
    void sendNamedKey(const QString &keyName);
    void sendKeyCombo(const QString &combo);
    void typeCharacter(QChar ch);
    void typeText(const QString &text);

private:
    void send(std::span<const InputRecord> batch) { m_sink.send(batch, m_origin); }

    InputSink &m_sink;
    InputOrigin m_origin;
};
