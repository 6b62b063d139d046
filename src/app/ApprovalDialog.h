#pragma once

#include "ApprovalPrompt.h"

#include <QPointer>

class ApprovalWindow;

// The question about a new phone, on the desktop: which link, which address (and its host name
// when that is found quickly), answered with "Allow once", "Always allow" or "Deny" by a click
// on its window (ApprovalWindow). It does not block the program.
class ApprovalDialog : public ApprovalPrompt
{
public:
    ApprovalDialog() = default;
    ~ApprovalDialog() override;

    void ask(const Question &question, std::function<void(Answer)> answered) override;
    void cancel() override;

private:
    QPointer<ApprovalWindow> m_window;
};
