/*
 * Each operation gets its records from a builder function and passes them to the sink through
 * send(), which adds the origin. Builders that may find nothing to inject answer with an empty
 * optional or an empty list, and then the sink is not called.
 */
#include "InputInjector.h"

#include "KeyboardRecords.h"
#include "PointerRecords.h"

InputInjector::InputInjector(InputSink &sink, InputOrigin origin) : m_sink(sink), m_origin(origin)
{}

void InputInjector::moveRelative(int dx, int dy)
{
    if (const auto record = relativeMoveRecord(dx, dy))
        send({&*record, 1});
}

void InputInjector::moveAbsolute(float x, float y)
{
    const InputRecord record = absoluteMoveRecord(x, y);
    send({&record, 1});
}

// The press is a batch of its own, so the button stays down until releaseLeftButton() is called;
// nothing here remembers that it is held.
void InputInjector::pressLeftButton()
{
    const InputRecord record = leftPressRecord();
    send({&record, 1});
}

void InputInjector::releaseLeftButton()
{
    const InputRecord record = leftReleaseRecord();
    send({&record, 1});
}

void InputInjector::clickButton(MouseButton button)
{
    // Sent as one batch, so the records of a click enter the input stream together.
    const auto records = clickRecords(button);
    send(records);
}

void InputInjector::scrollWheel(int delta, bool horizontal)
{
    const InputRecord record = wheelRecord(delta, horizontal);
    send({&record, 1});
}

void InputInjector::sendNamedKey(const QString &keyName)
{
    if (const auto records = namedKeyRecords(keyName))
        send(*records);
}

void InputInjector::sendKeyCombo(const QString &combo)
{
    const auto records = keyComboRecords(combo);
    if (!records.empty())
        send(records);
}

void InputInjector::typeCharacter(QChar ch)
{
    if (const auto records = characterRecords(ch))
        send(*records);
}

void InputInjector::typeText(const QString &text)
{
    const auto records = textRecords(text);
    if (!records.empty())
        send(records);
}
