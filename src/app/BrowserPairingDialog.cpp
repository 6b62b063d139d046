#include "BrowserPairingDialog.h"

#include "BrowserServer.h"
#include "QrCode.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

BrowserPairingDialog::BrowserPairingDialog(BrowserServer &server, QWidget *parent)
    : QDialog(parent), m_server(server), m_code(new QLabel(this)), m_text(new QLabel(this))
{
    setWindowTitle(QString::fromLatin1(title));
    auto *layout = new QVBoxLayout(this);
    m_code->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setMinimumWidth(360);
    layout->addWidget(m_code);
    layout->addWidget(m_text);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *renew =
        buttons->addButton(QStringLiteral("New link"), QDialogButtonBox::ResetRole);
    connect(renew, &QPushButton::clicked, this, [this] {
        QString error;
        if (!m_server.renewPairing(&error))
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("The new link could not be kept for the next "
                                                "start: %1")
                                     .arg(error));
        refresh();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The address, and with it the certificate, follow the network while the dialog is open.
    connect(&m_server, &LinkProvider::addressShown, this, [this] {
        refresh();
        // The code comes and goes with the address: the dialog grows to show it whole.
        adjustSize();
    });
    layout->addWidget(buttons);
    refresh();
}

void BrowserPairingDialog::refresh()
{
    const QString address = m_server.pairingAddress();
    if (address.isEmpty()) {
        m_code->clear();
        m_text->setText(m_server.fingerprint().isEmpty()
                            ? QStringLiteral("Browser control is off or could not start.")
                            : QStringLiteral("This PC has no network connection a phone can "
                                             "reach: the code appears here once it has one."));
        return;
    }
    m_code->setPixmap(QPixmap::fromImage(QrCode::render(address.toUtf8(), 6, 4)));
    m_text->setText(
        QStringLiteral("Scan the code with the phone's camera and open the page it shows, at\n%1\n"
                       "(the code also carries this PC's pairing secret).\n\n"
                       "The browser warns that the page's certificate is not from an authority: "
                       "this PC made it itself. Before going on, compare its SHA-256 "
                       "fingerprint with this one:\n%2\n\n"
                       "\"New link\" makes a new code; browsers paired with the old one can no "
                       "longer connect.")
            .arg(m_server.pageAddress(), m_server.fingerprint()));
}
