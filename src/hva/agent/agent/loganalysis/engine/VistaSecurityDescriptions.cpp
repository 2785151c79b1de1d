// The descriptions of the Windows security events (4608 to 6280), with the
// inserts of the message table: "%1" is the record's first string. The agent
// carries them because the Security log's records hold only their strings.
// Ids ascend; the table ends with a pair of nulls.
#include "loganalysis/engine/EventLogReader.h"

namespace ZorAgent {

// Expands to adjacent u"" literals that the compiler joins with the literals around it, so every
// argument must itself be a u"" literal such as u"%1", not a variable. The block holds the
// Security ID, Account Name, Account Domain and Logon ID lines, each tab-indented and CRLF-ended,
// and ends with an empty line so the next section stands apart. Callers pick the inserts by where
// the subject's strings fall in the record: 4624 passes %1 to %4, 4720 passes %4 to %7, and 4728
// passes %6 to %9. The #undef at the end keeps the macro inside this file.
#define HVA_SUBJECT(sid, name, domain, logon)                                                                          \
    u"Subject:\r\n\tSecurity ID:\t\t" sid u"\r\n\tAccount Name:\t\t" name u"\r\n\tAccount Domain:\t\t" domain          \
    u"\r\n\tLogon ID:\t\t" logon u"\r\n\r\n"

// A section of its own, read-only once the program is loaded.
__attribute__((section(".data.rel.ro.hva_security_descriptions")))
const VistaSecurityDescription VistaSecurityDescriptions[] = {
    {"4608", u"Windows is starting up. This event is logged when LSASS.EXE starts and the auditing subsystem is "
             u"initialized."},
    {"4609", u"Windows is shutting down. All logon sessions will be terminated by this shutdown."},
    {"4610", u"An authentication package has been loaded by the Local Security Authority.\r\n\r\nAuthentication "
             u"Package Name:\t%1"},
    {"4611", u"A trusted logon process has been registered with the Local Security Authority.\r\n\r\n" HVA_SUBJECT(
                 u"%1", u"%2", u"%3", u"%4") u"Logon Process Name:\t%5"},
    {"4612", u"Internal resources allocated for the queuing of audit messages have been exhausted, leading to the "
             u"loss of some audits.\r\n\r\n\tNumber of audit messages discarded:\t%1"},
    {"4614", u"A notification package has been loaded by the Security Account Manager.\r\n\r\nNotification Package "
             u"Name:\t%1"},
    {"4615", u"Invalid use of LPC port.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Process Information:\r\n\t"
                                                                                         u"PID:\t\t\t%5\r\n\tName:\t\t\t%6"},
    {"4616", u"The system time was changed.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Process "
             u"Information:\r\n\tProcess ID:\t%9\r\n\tName:\t\t%10\r\n\r\nPrevious Time:\t\t%5 %6\r\nNew Time:\t\t%7 %8"},
    {"4618", u"A monitored security event pattern has occurred.\r\n\r\nSubject:\r\n\tSecurity ID:\t\t%1\r\n\tAccount "
             u"Name:\t\t%2\r\n\tAccount Domain:\t\t%3\r\n\tLogon ID:\t\t%4\r\n\r\nAlert Information:\r\n\tComputer:\t\t"
             u"%5\r\n\tEvent ID:\t\t%6\r\n\tNumber of Events:\t%7\r\n\tDuration:\t\t%8"},
    {"4621", u"Administrator recovered system from CrashOnAuditFail. Users who are not administrators will now be "
             u"allowed to log on. Some auditable activity might not have been recorded.\r\n\r\nValue of CrashOnAuditFail:"
             u"\t%1"},
    {"4624", u"An account was successfully logged on.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Logon "
             u"Type:\t\t\t%9\r\n\r\nNew Logon:\r\n\tSecurity ID:\t\t%5\r\n\tAccount Name:\t\t%6\r\n\tAccount "
             u"Domain:\t\t%7\r\n\tLogon ID:\t\t%8\r\n\tLogon GUID:\t\t%13\r\n\r\nProcess Information:\r\n\tProcess "
             u"ID:\t\t%17\r\n\tProcess Name:\t\t%18\r\n\r\nNetwork Information:\r\n\tWorkstation Name:\t%12\r\n\tSource "
             u"Network Address:\t%19\r\n\tSource Port:\t\t%20\r\n\r\nDetailed Authentication Information:\r\n\tLogon "
             u"Process:\t\t%10\r\n\tAuthentication Package:\t%11\r\n\tTransited Services:\t%14\r\n\tPackage Name (NTLM "
             u"only):\t%15\r\n\tKey Length:\t\t%16\r\n\r\nThis event is generated when a logon session is created. It "
             u"is generated on the computer that was accessed."},
    {"4625", u"An account failed to log on.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Logon Type:\t\t\t%11\r\n"
             u"\r\nAccount For Which Logon Failed:\r\n\tSecurity ID:\t\t%5\r\n\tAccount Name:\t\t%6\r\n\tAccount "
             u"Domain:\t\t%7\r\n\r\nFailure Information:\r\n\tFailure Reason:\t\t%9\r\n\tStatus:\t\t\t%8\r\n\tSub "
             u"Status:\t\t%10\r\n\r\nProcess Information:\r\n\tCaller Process ID:\t%18\r\n\tCaller Process Name:\t%19\r\n"
             u"\r\nNetwork Information:\r\n\tWorkstation Name:\t%14\r\n\tSource Network Address:\t%20\r\n\tSource "
             u"Port:\t\t%21\r\n\r\nDetailed Authentication Information:\r\n\tLogon Process:\t\t%12\r\n\tAuthentication "
             u"Package:\t%13\r\n\tTransited Services:\t%15\r\n\tPackage Name (NTLM only):\t%16\r\n\tKey Length:\t\t%17"},
    {"4634", u"An account was logged off.\r\n\r\nSubject:\r\n\tSecurity ID:\t\t%1\r\n\tAccount Name:\t\t%2\r\n\tAccount "
             u"Domain:\t\t%3\r\n\tLogon ID:\t\t%4\r\n\r\nLogon Type:\t\t\t%5\r\n\r\nThis event is generated when a logon "
             u"session is destroyed."},
    {"4646", u"IKE DoS-prevention mode started."},
    {"4647", u"User initiated logoff:\r\n\r\nSubject:\r\n\tSecurity ID:\t\t%1\r\n\tAccount Name:\t\t%2\r\n\tAccount "
             u"Domain:\t\t%3\r\n\tLogon ID:\t\t%4\r\n\r\nThis event is generated when a logoff is initiated. No further "
             u"user-initiated activity can occur."},
    {"4648", u"A logon was attempted using explicit credentials.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Account "
             u"Whose Credentials Were Used:\r\n\tAccount Name:\t\t%6\r\n\tAccount Domain:\t\t%7\r\n\r\nTarget "
             u"Server:\r\n\tTarget Server Name:\t%9\r\n\tAdditional Information:\t%10\r\n\r\nProcess Information:\r\n\t"
             u"Process ID:\t\t%11\r\n\tProcess Name:\t\t%12\r\n\r\nNetwork Information:\r\n\tNetwork Address:\t%13\r\n\t"
             u"Port:\t\t\t%14"},
    {"4656", u"A handle to an object was requested.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Object:\r\n\t"
             u"Object Server:\t\t%5\r\n\tObject Type:\t\t%6\r\n\tObject Name:\t\t%7\r\n\tHandle ID:\t\t%8\r\n\r\nProcess "
             u"Information:\r\n\tProcess ID:\t\t%15\r\n\tProcess Name:\t\t%16\r\n\r\nAccess Request Information:\r\n\t"
             u"Accesses:\t\t%10\r\n\tAccess Mask:\t\t%12"},
    {"4657", u"A registry value was modified.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Object:\r\n\tObject "
             u"Name:\t\t%5\r\n\tObject Value Name:\t%6\r\n\tHandle ID:\t\t%7\r\n\tOperation Type:\t\t%8\r\n\r\nProcess "
             u"Information:\r\n\tProcess ID:\t\t%13\r\n\tProcess Name:\t\t%14\r\n\r\nChange Information:\r\n\tOld Value "
             u"Type:\t\t%9\r\n\tOld Value:\t\t%10\r\n\tNew Value Type:\t\t%11\r\n\tNew Value:\t\t%12"},
    {"4658", u"The handle to an object was closed.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Object:\r\n\tObject "
             u"Server:\t\t%5\r\n\tHandle ID:\t\t%6\r\n\r\nProcess Information:\r\n\tProcess ID:\t\t%7\r\n\tProcess "
             u"Name:\t\t%8"},
    {"4660", u"An object was deleted.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Object:\r\n\tObject Server:\t\t"
             u"%5\r\n\tHandle ID:\t\t%6\r\n\r\nProcess Information:\r\n\tProcess ID:\t\t%7\r\n\tProcess Name:\t\t%8"},
    {"4663", u"An attempt was made to access an object.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Object:\r\n\t"
             u"Object Server:\t\t%5\r\n\tObject Type:\t\t%6\r\n\tObject Name:\t\t%7\r\n\tHandle ID:\t\t%8\r\n\r\nProcess "
             u"Information:\r\n\tProcess ID:\t\t%11\r\n\tProcess Name:\t\t%12\r\n\r\nAccess Request Information:\r\n\t"
             u"Accesses:\t\t%9\r\n\tAccess Mask:\t\t%10"},
    {"4672", u"Special privileges assigned to new logon.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Privileges:\t\t"
             u"%5"},
    {"4688", u"A new process has been created.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Process "
             u"Information:\r\n\tNew Process ID:\t\t%5\r\n\tNew Process Name:\t%6\r\n\tToken Elevation Type:\t%7\r\n\t"
             u"Creator Process ID:\t%8"},
    {"4689", u"A process has exited.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Process Information:\r\n\tProcess "
             u"ID:\t%6\r\n\tProcess Name:\t%7\r\n\tExit Status:\t%5"},
    {"4697", u"A service was installed in the system.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Service "
             u"Information:\r\n\tService Name:\t\t%5\r\n\tService File Name:\t%6\r\n\tService Type:\t\t%7\r\n\tService "
             u"Start Type:\t%8\r\n\tService Account:\t%9"},
    {"4698", u"A scheduled task was created.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Task Information:\r\n\t"
             u"Task Name:\t\t%5\r\n\tTask Content:\t\t%6"},
    {"4699", u"A scheduled task was deleted.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Task Information:\r\n\t"
             u"Task Name:\t\t%5\r\n\tTask Content:\t\t%6"},
    {"4719", u"System audit policy was changed.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Audit Policy "
             u"Change:\r\n\tCategory:\t\t%5\r\n\tSubcategory:\t\t%6\r\n\tSubcategory GUID:\t%7\r\n\tChanges:\t\t%8"},
    {"4720", u"A user account was created.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7") u"New Account:\r\n\tSecurity "
             u"ID:\t\t%3\r\n\tAccount Name:\t\t%1\r\n\tAccount Domain:\t\t%2"},
    {"4722", u"A user account was enabled.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7") u"Target Account:\r\n\t"
             u"Security ID:\t\t%3\r\n\tAccount Name:\t\t%1\r\n\tAccount Domain:\t\t%2"},
    {"4723", u"An attempt was made to change an account's password.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7")
             u"Target Account:\r\n\tSecurity ID:\t\t%3\r\n\tAccount Name:\t\t%1\r\n\tAccount Domain:\t\t%2"},
    {"4724", u"An attempt was made to reset an account's password.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7")
             u"Target Account:\r\n\tSecurity ID:\t\t%3\r\n\tAccount Name:\t\t%1\r\n\tAccount Domain:\t\t%2"},
    {"4725", u"A user account was disabled.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7") u"Target Account:\r\n\t"
             u"Security ID:\t\t%3\r\n\tAccount Name:\t\t%1\r\n\tAccount Domain:\t\t%2"},
    {"4726", u"A user account was deleted.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7") u"Target Account:\r\n\t"
             u"Security ID:\t\t%3\r\n\tAccount Name:\t\t%1\r\n\tAccount Domain:\t\t%2"},
    {"4727", u"A security-enabled global group was created.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7") u"New "
             u"Group:\r\n\tSecurity ID:\t\t%3\r\n\tGroup Name:\t\t%1\r\n\tGroup Domain:\t\t%2"},
    {"4728", u"A member was added to a security-enabled global group.\r\n\r\n" HVA_SUBJECT(u"%6", u"%7", u"%8", u"%9")
             u"Member:\r\n\tSecurity ID:\t\t%2\r\n\tAccount Name:\t\t%1\r\n\r\nGroup:\r\n\tSecurity ID:\t\t%5\r\n\t"
             u"Group Name:\t\t%3\r\n\tGroup Domain:\t\t%4"},
    {"4732", u"A member was added to a security-enabled local group.\r\n\r\n" HVA_SUBJECT(u"%6", u"%7", u"%8", u"%9")
             u"Member:\r\n\tSecurity ID:\t\t%2\r\n\tAccount Name:\t\t%1\r\n\r\nGroup:\r\n\tSecurity ID:\t\t%5\r\n\t"
             u"Group Name:\t\t%3\r\n\tGroup Domain:\t\t%4"},
    {"4733", u"A member was removed from a security-enabled local group.\r\n\r\n" HVA_SUBJECT(u"%6", u"%7", u"%8", u"%9")
             u"Member:\r\n\tSecurity ID:\t\t%2\r\n\tAccount Name:\t\t%1\r\n\r\nGroup:\r\n\tSecurity ID:\t\t%5\r\n\t"
             u"Group Name:\t\t%3\r\n\tGroup Domain:\t\t%4"},
    {"4738", u"A user account was changed.\r\n\r\n" HVA_SUBJECT(u"%5", u"%6", u"%7", u"%8") u"Target Account:\r\n\t"
             u"Security ID:\t\t%4\r\n\tAccount Name:\t\t%2\r\n\tAccount Domain:\t\t%3"},
    {"4740", u"A user account was locked out.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7") u"Account That Was Locked "
             u"Out:\r\n\tSecurity ID:\t\t%3\r\n\tAccount Name:\t\t%1\r\n\r\nAdditional Information:\r\n\tCaller "
             u"Computer Name:\t%2"},
    {"4767", u"A user account was unlocked.\r\n\r\n" HVA_SUBJECT(u"%4", u"%5", u"%6", u"%7") u"Target Account:\r\n\t"
             u"Security ID:\t\t%3\r\n\tAccount Name:\t\t%1\r\n\tAccount Domain:\t\t%2"},
    {"4768", u"A Kerberos authentication ticket (TGT) was requested.\r\n\r\nAccount Information:\r\n\tAccount Name:\t\t%1"
             u"\r\n\tSupplied Realm Name:\t%2\r\n\tUser ID:\t\t\t%3\r\n\r\nService Information:\r\n\tService Name:\t\t%4"
             u"\r\n\tService ID:\t\t%5\r\n\r\nNetwork Information:\r\n\tClient Address:\t\t%10\r\n\tClient Port:\t\t%11"
             u"\r\n\r\nAdditional Information:\r\n\tTicket Options:\t\t%6\r\n\tResult Code:\t\t%7\r\n\tTicket Encryption "
             u"Type:\t%8\r\n\tPre-Authentication Type:\t%9"},
    {"4769", u"A Kerberos service ticket was requested.\r\n\r\nAccount Information:\r\n\tAccount Name:\t\t%1\r\n\tAccount "
             u"Domain:\t\t%2\r\n\tLogon GUID:\t\t%10\r\n\r\nService Information:\r\n\tService Name:\t\t%3\r\n\tService "
             u"ID:\t\t%4\r\n\r\nNetwork Information:\r\n\tClient Address:\t\t%7\r\n\tClient Port:\t\t%8\r\n\r\nAdditional "
             u"Information:\r\n\tTicket Options:\t\t%5\r\n\tTicket Encryption Type:\t%6\r\n\tFailure Code:\t\t%9\r\n\t"
             u"Transited Services:\t%11"},
    {"4771", u"Kerberos pre-authentication failed.\r\n\r\nAccount Information:\r\n\tSecurity ID:\t\t%2\r\n\tAccount "
             u"Name:\t\t%1\r\n\r\nService Information:\r\n\tService Name:\t\t%3\r\n\r\nNetwork Information:\r\n\tClient "
             u"Address:\t\t%7\r\n\tClient Port:\t\t%8\r\n\r\nAdditional Information:\r\n\tTicket Options:\t\t%4\r\n\t"
             u"Failure Code:\t\t%5\r\n\tPre-Authentication Type:\t%6"},
    {"4776", u"The computer attempted to validate the credentials for an account.\r\n\r\nAuthentication Package:\t%1\r\n"
             u"Logon Account:\t%2\r\nSource Workstation:\t%3\r\nError Code:\t%4"},
    {"4778", u"A session was reconnected to a Window Station.\r\n\r\nSubject:\r\n\tAccount Name:\t\t%1\r\n\tAccount "
             u"Domain:\t\t%2\r\n\tLogon ID:\t\t%3\r\n\r\nSession:\r\n\tSession Name:\t\t%4\r\n\r\nAdditional "
             u"Information:\r\n\tClient Name:\t\t%5\r\n\tClient Address:\t\t%6"},
    {"4779", u"A session was disconnected from a Window Station.\r\n\r\nSubject:\r\n\tAccount Name:\t\t%1\r\n\tAccount "
             u"Domain:\t\t%2\r\n\tLogon ID:\t\t%3\r\n\r\nSession:\r\n\tSession Name:\t\t%4\r\n\r\nAdditional "
             u"Information:\r\n\tClient Name:\t\t%5\r\n\tClient Address:\t\t%6"},
    {"4800", u"The workstation was locked.\r\n\r\nSubject:\r\n\tSecurity ID:\t\t%1\r\n\tAccount Name:\t\t%2\r\n\tAccount "
             u"Domain:\t\t%3\r\n\tLogon ID:\t\t%4\r\n\tSession ID:\t\t%5"},
    {"4801", u"The workstation was unlocked.\r\n\r\nSubject:\r\n\tSecurity ID:\t\t%1\r\n\tAccount Name:\t\t%2\r\n\tAccount "
             u"Domain:\t\t%3\r\n\tLogon ID:\t\t%4\r\n\tSession ID:\t\t%5"},
    {"4902", u"The Per-user audit policy table was created.\r\n\r\nNumber of Elements:\t%1\r\nPolicy ID:\t%2"},
    {"4946", u"A change has been made to Windows Firewall exception list. A rule was added.\r\n\r\nProfile Changed:\t%1"
             u"\r\n\r\nAdded Rule:\r\n\tRule ID:\t%2\r\n\tRule Name:\t%3"},
    {"4947", u"A change has been made to Windows Firewall exception list. A rule was modified.\r\n\r\nProfile Changed:\t"
             u"%1\r\n\r\nModified Rule:\r\n\tRule ID:\t%2\r\n\tRule Name:\t%3"},
    {"4948", u"A change has been made to Windows Firewall exception list. A rule was deleted.\r\n\r\nProfile Changed:\t"
             u"%1\r\n\r\nDeleted Rule:\r\n\tRule ID:\t%2\r\n\tRule Name:\t%3"},
    {"5024", u"The Windows Firewall Service has started successfully."},
    {"5025", u"The Windows Firewall Service has been stopped."},
    {"5031", u"The Windows Firewall Service blocked an application from accepting incoming connections on the "
             u"network.\r\n\r\nProfiles:\t\t\t%1\r\nApplication:\t\t%2"},
    {"5140", u"A network share object was accessed.\r\n\r\n" HVA_SUBJECT(u"%1", u"%2", u"%3", u"%4") u"Network "
             u"Information:\r\n\tSource Address:\t\t%6\r\n\tSource Port:\t\t%7\r\n\r\nShare Name:\t\t\t%8"},
    {"5152", u"The Windows Filtering Platform blocked a packet.\r\n\r\nApplication Information:\r\n\tProcess ID:\t\t%1\r\n"
             u"\tApplication Name:\t%2\r\n\r\nNetwork Information:\r\n\tDirection:\t\t%3\r\n\tSource Address:\t\t%4\r\n\t"
             u"Source Port:\t\t%5\r\n\tDestination Address:\t%6\r\n\tDestination Port:\t%7\r\n\tProtocol:\t\t%8"},
    {"5156", u"The Windows Filtering Platform has allowed a connection.\r\n\r\nApplication Information:\r\n\tProcess "
             u"ID:\t\t%1\r\n\tApplication Name:\t%2\r\n\r\nNetwork Information:\r\n\tDirection:\t\t%3\r\n\tSource "
             u"Address:\t\t%4\r\n\tSource Port:\t\t%5\r\n\tDestination Address:\t%6\r\n\tDestination Port:\t%7\r\n\t"
             u"Protocol:\t\t%8"},
    {"5157", u"The Windows Filtering Platform has blocked a connection.\r\n\r\nApplication Information:\r\n\tProcess "
             u"ID:\t\t%1\r\n\tApplication Name:\t%2\r\n\r\nNetwork Information:\r\n\tDirection:\t\t%3\r\n\tSource "
             u"Address:\t\t%4\r\n\tSource Port:\t\t%5\r\n\tDestination Address:\t%6\r\n\tDestination Port:\t%7\r\n\t"
             u"Protocol:\t\t%8"},
    {"6144", u"Security policy in the group policy objects has been applied successfully.\r\n\r\nReturn Code:\t\t%1\r\n"
             u"\r\nGPO List:\t\t%2"},
    {"6145", u"One or more errors occured while processing security policy in the group policy objects.\r\n\r\nError "
             u"Code:\t%1\r\nGPO List:\t%2"},
    {"6272", u"Network Policy Server granted access to a user.\r\n\r\nUser:\r\n\tSecurity ID:\t\t\t%1\r\n\tAccount "
             u"Name:\t\t\t%2\r\n\tAccount Domain:\t\t\t%3"},
    {"6273", u"Network Policy Server denied access to a user.\r\n\r\nUser:\r\n\tSecurity ID:\t\t\t%1\r\n\tAccount "
             u"Name:\t\t\t%2\r\n\tAccount Domain:\t\t\t%3"},
    {"6280", u"Network Policy Server unlocked the user account.\r\n\r\nUser:\r\n\tSecurity ID:\t\t\t%1\r\n\tAccount "
             u"Name:\t\t\t%2\r\n\tAccount Domain:\t\t\t%3"},
    {nullptr, nullptr},
};

#undef HVA_SUBJECT

} // namespace ZorAgent
