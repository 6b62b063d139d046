#pragma once

#include <winsock2.h>

#include <ws2bth.h>

#include <string>

// What Windows publishes for the server so that a phone finds it (WSASetService): a record of
// the Serial Port service class, named "Qt PC Bluetooth Server", that points at the RFCOMM
// channel listened on. Made from the listening socket's address alone, with no I/O; the query
// set points into the record, which therefore stays where it was made.
class RfcommServiceRecord
{
public:
    static inline const std::wstring serviceName = L"Qt PC Bluetooth Server";
    // 00001101-0000-1000-8000-00805F9B34FB, the Serial Port profile's class.
    static constexpr GUID serialPortClass = {
        0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

    // `local` is the listening socket's own address (getsockname), its channel in `port`.
    explicit RfcommServiceRecord(const SOCKADDR_BTH &local);
    RfcommServiceRecord(const RfcommServiceRecord &) = delete;
    RfcommServiceRecord &operator=(const RfcommServiceRecord &) = delete;

    WSAQUERYSETW *querySet() { return &m_set; }
    const WSAQUERYSETW &querySet() const { return m_set; }

private:
    SOCKADDR_BTH m_local;
    GUID m_class = serialPortClass;
    std::wstring m_name = serviceName;
    CSADDR_INFO m_address{};
    WSAQUERYSETW m_set{};
};
