#pragma once

#include "ApprovalPrompt.h"

#include <QPointer>

class QMessageBox;

// The question about a new phone, on the desktop: which link, which address (and its host name
// when that is found quickly), answered with "Allow once", "Always allow" or "Deny". There is no
// default button, so no stray key press answers it; it does not block the program.
class ApprovalDialog : public ApprovalPrompt
{
public:
    static constexpr char title[] = "Allow New Phone?";

    ApprovalDialog() = default;
    ~ApprovalDialog() override;

    void ask(const Question &question, std::function<void(Answer)> answered) override;
    void cancel() override;

private:
    QPointer<QMessageBox> m_box;
};
