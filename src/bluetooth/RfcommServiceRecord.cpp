#include "RfcommServiceRecord.h"

RfcommServiceRecord::RfcommServiceRecord(const SOCKADDR_BTH &local) : m_local(local)
{
    m_address.LocalAddr.lpSockaddr = reinterpret_cast<SOCKADDR *>(&m_local);
    m_address.LocalAddr.iSockaddrLength = sizeof m_local;
    m_address.iSocketType = SOCK_STREAM;
    m_address.iProtocol = BTHPROTO_RFCOMM;

    m_set.dwSize = sizeof m_set;
    m_set.lpszServiceInstanceName = m_name.data();
    m_set.lpServiceClassId = &m_class;
    m_set.dwNameSpace = NS_BTH;
    m_set.dwNumberOfCsAddrs = 1;
    m_set.lpcsaBuffer = &m_address;
}
