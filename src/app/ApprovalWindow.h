#pragma once

#include "ApprovalPrompt.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

// The question about a new phone as a window of its own, made so that nothing but a deliberate
// click answers it: it never takes the keyboard focus (whatever the user was typing elsewhere
// goes on going there), it has no default button and no key answers it, and its buttons wake up
// only once it has stood for a second and the pointer has moved over it. Closing it by the
// window manager answers Dismissed.
class ApprovalWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr char title[] = "Allow New Phone?";
    static constexpr int wakeUpMs = 1000;

    explicit ApprovalWindow(const QString &text);

    void setText(const QString &text);
    // Whether a click on a button now answers.
    bool isAwake() const { return m_awake; }
    QPushButton *button(ApprovalPrompt::Answer answer) const;

signals:
    // Once, with the user's answer.
    void answered(ApprovalPrompt::Answer answer);

protected:
    void showEvent(QShowEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void wakeUpWhenDue();
    void give(ApprovalPrompt::Answer answer);

    QLabel *m_text;
    QPushButton *m_once;
    QPushButton *m_always;
    QPushButton *m_deny;
    QTimer m_wakeUp;
    bool m_stoodLongEnough = false;
    bool m_pointerCame = false;
    bool m_awake = false;
    bool m_answered = false;
};
