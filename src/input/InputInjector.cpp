#include "InputInjector.h"

#include "KeyboardRecords.h"
#include "PointerRecords.h"

InputInjector::InputInjector(InputSink &sink) : m_sink(sink) {}

void InputInjector::moveRelative(int dx, int dy)
{
    if (const auto record = relativeMoveRecord(dx, dy))
        m_sink.send({&*record, 1});
}

void InputInjector::moveAbsolute(float x, float y)
{
    const InputRecord record = absoluteMoveRecord(x, y);
    m_sink.send({&record, 1});
}

void InputInjector::pressLeftButton()
{
    const InputRecord record = leftPressRecord();
    m_sink.send({&record, 1});
}

void InputInjector::releaseLeftButton()
{
    const InputRecord record = leftReleaseRecord();
    m_sink.send({&record, 1});
}

void InputInjector::clickButton(MouseButton button)
{
    const auto records = clickRecords(button);
    m_sink.send(records);
}

void InputInjector::scrollWheel(int delta, bool horizontal)
{
    const InputRecord record = wheelRecord(delta, horizontal);
    m_sink.send({&record, 1});
}

void InputInjector::sendNamedKey(const QString &keyName)
{
    if (const auto records = namedKeyRecords(keyName))
        m_sink.send(*records);
}

void InputInjector::sendKeyCombo(const QString &combo)
{
    const auto records = keyComboRecords(combo);
    if (!records.empty())
        m_sink.send(records);
}

void InputInjector::typeCharacter(QChar ch)
{
    const auto records = characterRecords(ch);
    m_sink.send(records);
}

void InputInjector::typeText(const QString &text)
{
    const auto records = textRecords(text);
    if (!records.empty())
        m_sink.send(records);
}
