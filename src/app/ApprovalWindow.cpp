#include "ApprovalWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

ApprovalWindow::ApprovalWindow(const QString &text)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_text(new QLabel(text, this)),
      // No "&": a letter typed into the question must not be a shortcut to an answer.
      m_once(new QPushButton(QStringLiteral("Allow once"), this)),
      m_always(new QPushButton(QStringLiteral("Always allow"), this)),
      m_deny(new QPushButton(QStringLiteral("Deny"), this))
{
    setWindowTitle(QString::fromLatin1(title));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Moves are seen over the whole window, buttons included while they sleep.
    setMouseTracking(true);

    auto *icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(iconSize));
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);

    auto *top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(m_text, 1);
    // Three buttons of one width, in this order, so that where each stands is plain.
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {m_once, m_always, m_deny}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setEnabled(false);
        button->setAttribute(Qt::WA_TransparentForMouseEvents);
        buttons->addWidget(button, 1);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(m_once, &QPushButton::clicked, this,
            [this] { give(ApprovalPrompt::Answer::AllowOnce); });
    connect(m_always, &QPushButton::clicked, this,
            [this] { give(ApprovalPrompt::Answer::AlwaysAllow); });
    connect(m_deny, &QPushButton::clicked, this, [this] { give(ApprovalPrompt::Answer::Deny); });

    m_wakeUp.setSingleShot(true);
    m_wakeUp.setInterval(wakeUpMs);
    m_wakeUp.callOnTimeout(this, [this] {
        m_stoodLongEnough = true;
        wakeUpWhenDue();
    });
}

void ApprovalWindow::setText(const QString &text)
{
    m_text->setText(text);
}

QPushButton *ApprovalWindow::button(ApprovalPrompt::Answer answer) const
{
    switch (answer) {
    case ApprovalPrompt::Answer::AllowOnce:
        return m_once;
    case ApprovalPrompt::Answer::AlwaysAllow:
        return m_always;
    case ApprovalPrompt::Answer::Deny:
        return m_deny;
    case ApprovalPrompt::Answer::Dismissed:
        break;
    }
    return nullptr;
}

void ApprovalWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_wakeUp.isActive() && !m_stoodLongEnough)
        m_wakeUp.start();
    // Asks for attention (the task bar, the window manager's urgency hint) without the focus.
    QApplication::alert(this);
}

void ApprovalWindow::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    m_pointerCame = true;
    wakeUpWhenDue();
}

void ApprovalWindow::keyPressEvent(QKeyEvent *event)
{
    // Should the window get the keyboard after all, what is typed answers nothing.
    event->accept();
}

void ApprovalWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    give(ApprovalPrompt::Answer::Dismissed);
}

void ApprovalWindow::wakeUpWhenDue()
{
    if (m_awake || !m_stoodLongEnough || !m_pointerCame)
        return;
    m_awake = true;
    for (QPushButton *button : {m_once, m_always, m_deny}) {
        button->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        button->setEnabled(true);
    }
}

void ApprovalWindow::give(ApprovalPrompt::Answer answer)
{
    if (m_answered)
        return;
    m_answered = true;
    emit answered(answer);
    if (answer != ApprovalPrompt::Answer::Dismissed)
        close();
}
