#pragma once

#include "PhoneLink.h"

#include <QString>

#include <functional>

// Asks the user whether a new phone may take control of this PC.
class ApprovalPrompt
{
public:
    // Dismissed: the question was closed without an answer (by the window manager, say).
    enum class Answer { AllowOnce, AlwaysAllow, Deny, Dismissed };

    struct Question
    {
        PhoneLink::Kind kind;
        QString address; // an IP address or a Bluetooth device address
    };

    virtual ~ApprovalPrompt() = default;
    // Puts the question; `answered` is called once with the answer, unless cancel() comes first.
    virtual void ask(const Question &question, std::function<void(Answer)> answered) = 0;
    // Takes the question back unanswered: its phone has left.
    virtual void cancel() = 0;
};
