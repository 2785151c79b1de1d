// A selection of domains and clients split by platform, so that the console
// can close one deploying session per group: group 1 holds the clients whose
// operating-system code is 6 or 9, group 0 all others. Selecting the all-zero
// GUID selects every domain; a selected domain brings its sub-domains.
#pragma once

#include <map>
#include <set>
#include <string>

using GuidSet = std::set<std::u16string>;
using PlatformGroups = std::map<int, GuidSet>;
// Domain GUID to parent GUID.
using DomainList = std::map<std::u16string, std::u16string>;

// E_INVALIDARG, with nothing asked, when a selected text is no GUID.
int VantorSrv_SeparateClientGroupsByPlatform(GuidSet selection, PlatformGroups& groups);

int GetTRESSADomainList(DomainList& domains);
int SeparateDomainsAndClients(const GuidSet& selection, GuidSet& domainSet, GuidSet& clientSet);
// Moves the descendants of parent from the list into the set. The ancestry
// walk of an entry takes at most as many steps as the list has entries; an
// entry whose walk goes round a cycle is logged and is no descendant.
void AddAllChildDomains(std::u16string parent, DomainList& domains, GuidSet& domainSet);
int GetClientGroupsUnderDomains(const GuidSet& domainSet, PlatformGroups& groups);
int GetClientGroups(const GuidSet& clientSet, PlatformGroups& groups);
void AddClientToPlatformGroup(PlatformGroups& groups, int group, const std::u16string& guid);

// The readers of the replies: the clients of a client reply added to their
// groups, the domains of a domain tree reply (a GUID keeps its first parent);
// each gives the records read, the tree reply VANTOR_QUERY_DB_FAILED for the
// failed status.
int ReadClientGroupReply(const std::u16string& reply, PlatformGroups& groups);
int ReadDomainListReply(const std::u16string& reply, DomainList& domains);

// The group of an operating-system code.
int PlatformGroupOfSystemCode(int code);
