/*
 * Shows and edits the list held by a PhoneApproval, which must outlive the dialog, as only a
 * reference is kept; the widgets are its children.
 */
#pragma once

#include <QDialog>

class PhoneApproval;
class QListWidget;
class QPushButton;

// The phones whose address is trusted, each removable.
class TrustedPhonesDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr char title[] = "Trusted Phones";

    explicit TrustedPhonesDialog(PhoneApproval &approval, QWidget *parent = nullptr);

private:
    void refresh();
    void removeSelected();

    PhoneApproval &m_approval;
    QListWidget *m_list;
    QPushButton *m_remove;
};
