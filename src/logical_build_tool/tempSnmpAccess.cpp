// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/tempSnmpAccess.h"

#include "ostrel/common/consoleOutput.h"
#include "ostrel/common/defines.h"
#include "ostrel/common/jobRecord.h"
#include "ostrel/interface/ostrelInterface.h"

#include <exception>

namespace ostrel::lbt {

// Lends one SNMP user entry of the PDU to the logical build and puts the original back afterwards.
// open() saves the entry and writes a record with this pair of communities; snmp() uses the same
// pair, so the two match. m_saved ties the steps together: it is set once the entry has been read
// and emptied by the first restore. openAccess and closeAccess add the logout, which must follow
// the restore because that write needs the session.
const CommunityPair& lbtCommunities()
{
    static const CommunityPair pair = makeCommunityPair();
    return pair;
}

TemporarySnmpAccess::TemporarySnmpAccess(ostrelJsonInterface& json, const char* handler)
    : m_json(json), m_handler(handler)
{}

// An error on its way out must not be hidden by a second one from the clean-up.
TemporarySnmpAccess::~TemporarySnmpAccess()
{
    try {
        restore(nullptr);
    } catch (const std::exception&) {
        // restore() has said what it left.
    }
}

namespace {

const std::string kEntryLeft = "temporary SNMP entry " + std::to_string(SNMP_USER_INDEX);

// The operator must know that the PDU still grants this run's communities.
void reportEntryLeft(const std::string& ipaddr)
{
    record::restoreStep(false, kEntryLeft);
    lbt::logError(ipaddr, "Entry " + std::to_string(SNMP_USER_INDEX) +
                              " of the SNMP v1 user table still holds the temporary "
                              "communities of this run (user \"temp\"): it could not be "
                              "put back");
}

} // namespace

int TemporarySnmpAccess::open()
{
    Result<SnmpV1User> saved = m_json.getV1User(SNMP_USER_INDEX);
    if (saved.status != 0) {
        lbt::logError(m_json.ipAddr(), std::string(m_handler) + ": json.getV1User() failed");
        return -1;
    }
    const SnmpV1User temporary{"temp", m_json.myIPaddress(), lbtCommunities().read,
                               lbtCommunities().write, true};
    // Saved first: a write that fails may still have reached the PDU. A run that continues
    // an interrupted one saves the entry that run found, not its temporary entry.
    m_saved = foundSnmpUser(saved.value);
    if (m_json.setV1User(SNMP_USER_INDEX, temporary) != 0) {
        lbt::logError(m_json.ipAddr(), std::string(m_handler) + ": json.setV1User() failed");
        return -1;
    }
    return 0;
}

int TemporarySnmpAccess::restore(const char* failure)
{
    if (!m_saved)
        return 0;
    const SnmpV1User saved = *m_saved;
    m_saved.reset();
    bool written = false;
    try {
        written = m_json.setV1User(SNMP_USER_INDEX, saved) == 0;
    } catch (...) {
        reportEntryLeft(m_json.ipAddr());
        throw;
    }
    if (written) {
        // The job's restore is complete only if this entry is back too.
        record::restoreStep(true);
        return 0;
    }
    if (failure)
        lbt::logError(m_json.ipAddr(), failure);
    reportEntryLeft(m_json.ipAddr());
    return -1;
}

ostrelSnmpInterface TemporarySnmpAccess::snmp() const
{
    return ostrelSnmpInterface(Variant::LogicalBuild, m_json.ipAddr(), lbtCommunities().read,
                               lbtCommunities().write);
}

int openAccess(HandlerSession& session, TemporarySnmpAccess& access)
{
    if (access.open() == 0)
        return 0;
    // Needed although open() failed: after a failed write the entry may be changed and m_saved is
    // set. After a failed read it is empty and this does nothing.
    access.restore();
    (void)session.logout();
    return -1;
}

SectionResult closeAccess(HandlerSession& session, TemporarySnmpAccess& access, const char* failure,
                          SectionResult result)
{
    const bool restored = access.restore(failure) == 0;
    const int logout = session.logout();
    // A failed restore outranks everything. Otherwise the section's own failure is kept, and the
    // logout's status counts only when the section ended with 0.
    if (!restored)
        result.status = -1;
    else if (result.status == 0)
        result.status = logout;
    return result;
}

} // namespace ostrel::lbt
