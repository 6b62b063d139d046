#pragma once

#include <QDialog>

class BrowserServer;
class QLabel;

// How to connect a phone's browser: a QR code of the page's address with the pairing secret in
// its fragment, the address itself without it, and the certificate's fingerprint to compare
// with what the browser shows. "New link" makes a new secret and lets every browser go.
class BrowserPairingDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr char title[] = "Connect a browser";

    explicit BrowserPairingDialog(BrowserServer &server, QWidget *parent = nullptr);

private:
    void refresh();

    BrowserServer &m_server;
    QLabel *m_code;
    QLabel *m_text;
};
