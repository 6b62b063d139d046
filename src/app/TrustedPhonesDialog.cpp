/*
 * Fills a list from PhoneApproval and passes removals back to it, so the dialog keeps no second
 * copy of the trusted phones. Every change goes through removeSelected(), which ends in refresh(),
 * so the rows are read back from the approval object, not edited in place.
 */
#include "TrustedPhonesDialog.h"

#include "PhoneApproval.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TrustedPhonesDialog::TrustedPhonesDialog(PhoneApproval &approval, QWidget *parent)
    : QDialog(parent), m_approval(approval), m_list(new QListWidget(this)),
      m_remove(new QPushButton(QStringLiteral("&Remove"), this))
{
    setWindowTitle(QString::fromLatin1(title));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Phones allowed to take control without being asked:"), this));
    layout->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(m_remove, QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, &TrustedPhonesDialog::removeSelected);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); });
    refresh();
}

void TrustedPhonesDialog::refresh()
{
    m_list->clear();
    m_list->addItems(m_approval.trustedPhones());
    // Freshly added rows are unselected, so Remove stays off until the user picks one.
    m_remove->setEnabled(false);
}

void TrustedPhonesDialog::removeSelected()
{
    // Each row's text is the key given to forget(), so rows must show the entries of
    // trustedPhones() unaltered.
    for (const QListWidgetItem *item : m_list->selectedItems())
        m_approval.forget(item->text());
    refresh();
}
