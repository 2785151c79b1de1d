// Entity sets of every type: their name lists, attribute lists with "standard"
// and "all", include and exclude clauses with keys and features, and the names
// they keep without handling them.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "IntegrityFixtures.h"
#include "rpc/integrity/EntitySets.h"

using namespace ZorRpc;
using HvaTest::Sorted;
using HvaTest::SortedNames;

namespace {

// One row per set type: its element name, a factory, and the expected lists of allowed features,
// standard attributes and allowed attributes, each comma-separated and ending in a comma.
struct SetType {
    const char* element;
    std::function<std::unique_ptr<CEntitySet>()> make;
    const char* allowedFeatures;
    const char* standardAttributes;
    const char* allowedAttributes;
};

// Each set type is returned as a CEntitySet, so one table row signature can build them all.
template <typename Set>
std::unique_ptr<CEntitySet> Make()
{
    return std::make_unique<Set>();
}

// These attributes are shared by the directory and file sets; the FileSet check below adds
// contents and size.
const char* const FILE_COMMON = "created,flags,group,lastModified,owner,permissions,";
const char* const SERVICE_STANDARD =
    "binaryPathName,dependsOn,description,firstFailure,group,loadOrderGroup,logOnAs,owner,permissions,processId,"
    "resetFailCountAfter,runProgram,secondFailure,startType,state,subsequentFailures,";
const char* const SERVICE_ALLOWED =
    "binaryPathName,dependsOn,description,displayName,firstFailure,group,loadOrderGroup,logOnAs,owner,permissions,"
    "processId,rebootMessage,resetFailCountAfter,runProgram,secondFailure,startType,state,subsequentFailures,";
const char* const USER_STANDARD =
    "logonScript,profilePath,cannotChangePassword,disabled,groups,homeFolder,passwordHasExpired,passwordLastChanged,"
    "passwordNeverExpires,user,";
const char* const USER_ALLOWED =
    "description,homeDriveLetter,logonScript,profilePath,cannotChangePassword,disabled,fullName,groups,homeFolder,"
    "lockedOut,passwordHasExpired,passwordLastChanged,passwordNeverExpires,user,";

// The table is built on the first call. GroupSet and WQLSet allow no features, and WQLSet allows
// no attributes at all.
const std::vector<SetType>& SetTypes()
{
    static const std::vector<SetType> types = {
        {"DirectorySet", Make<CDirSet>, "whereBaseInOtherSet,",
         "created,flags,group,lastModified,owner,permissions,symLinkPath,",
         "created,flags,group,lastModified,owner,permissions,symLinkPath,flagsAll,lastAccessed,"},
        {"FileSet", Make<CFileSet>, "executable,whereBaseInOtherSet,",
         "created,flags,group,lastModified,owner,permissions,contents,size,",
         "created,flags,group,lastModified,owner,permissions,flagsAll,lastAccessed,"
         "blocksAllocated,growing,md5,sha1,sha256,shrinking,contents,size,"},
        {"GroupSet", Make<CGroupSet>, "", "group,members,subGroups,", "description,group,members,subGroups,"},
        {"InstalledSoftwareSet", Make<CInstalledSoftwareSet>, "manufacturer,name,", "installedDate,name,version,",
         "installLocation,manufacturer,name,parent,installedDate,size,version,"},
        {"PortSet", Make<CPortSet>, "group,path,process,user,", "created,group,path,process,processId,user,",
         "created,group,path,process,processId,user,"},
        {"ProcessSet", Make<CProcessSet>, "commandLine,group,path,user,",
         "commandLine,group,parent,path,process,user,", "commandLine,group,parent,path,process,threads,user,"},
        {"RegistryKeySet", Make<CRegistryKeySet>, "whereBaseInOtherSet,", "group,lastModified,owner,permissions,",
         "class,group,lastModified,owner,permissions,securityDescriptorSize,"},
        {"RegistryValueSet", Make<CRegistryValueSet>, "whereBaseInOtherSet,", "contents,size,",
         "contents,md5,sha1,sha256,size,type,"},
        {"ServiceSet", Make<CServiceSet>, "state,", SERVICE_STANDARD, SERVICE_ALLOWED},
        {"UserSet", Make<CUserSet>, "disabled,group,lockedOut,passwordHasExpired,passwordNeverExpires,", USER_STANDARD,
         USER_ALLOWED},
        {"WQLSet", Make<CWqlSet>, "", "", ""},
    };
    return types;
}

// Reads the text into a new set of the type.
template <typename Set>
std::unique_ptr<Set> Read(const wxString& text)
{
    // Both checks are non-fatal, so a bad read reports the text and the test still gets the set
    // back.
    auto set = std::make_unique<Set>();
    EXPECT_EQ(set->FromXML(text), 0) << text;
    EXPECT_TRUE(set->ElementWasParsed()) << text;
    return set;
}

// The monitored names are gathered into a set and returned sorted, so tests compare them in any
// order. These names come out in lower case, as the expected lists show.
std::vector<wxString> Monitored(const CEntitySet& set)
{
    WxStringSet names;
    set.m_Attributes.GetAttributesToMonitor(names);
    return Sorted(names);
}

// The expected names are sorted the same way as Monitored and Sorted output, so they can be given
// in any order.
std::vector<wxString> Names(std::initializer_list<const char*> names)
{
    std::vector<wxString> out(names.begin(), names.end());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(EntitySets, NameListsOfEveryType)
{
    for (const SetType& type : SetTypes()) {
        std::unique_ptr<CEntitySet> set = type.make();
        EXPECT_EQ(set->GetElementName(), wxString(type.element));
        EXPECT_EQ(set->GetAllowedFeatures(), type.allowedFeatures) << type.element;
        EXPECT_EQ(set->GetStandardAttributes(), type.standardAttributes) << type.element;
        EXPECT_EQ(set->GetAllowedAttributes(), type.allowedAttributes) << type.element;
    }
    // FileSet's standard list is the shared file attributes followed by contents and size.
    EXPECT_EQ(wxString(FILE_COMMON) + "contents,size,", CFileSet().GetStandardAttributes());
}

TEST(EntitySets, StandardAndAllExpandToTheTypesLists)
{
    for (const SetType& type : SetTypes()) {
        wxString element(type.element);
        // "standard" expands to the type's standard list and "all" to its allowed list. The word's
        // case does not matter, as "STANDARD" shows.
        for (const char* word : {"standard", "all", "STANDARD"}) {
            std::unique_ptr<CEntitySet> set = type.make();
            wxString text = "<" + element + "><Attributes><" + word + "/></Attributes></" + element + ">";
            ASSERT_EQ(set->FromXML(text), 0);
            // IsSameAs with false compares without regard to case.
            bool standard = wxString(word).IsSameAs("standard", false);
            EXPECT_EQ(Monitored(*set), SortedNames(standard ? type.standardAttributes : type.allowedAttributes))
                << text;
            // A set that allows no attributes knows neither word.
            bool allowsNone = wxString(type.allowedAttributes).empty();
            // For WQLSet, whose lists are empty, the word is not recognised and is recorded as one
            // unknown attribute.
            EXPECT_EQ(set->m_Attributes.GetUnknownAttributes().size(), allowsNone ? 1u : 0u) << text;
        }
    }
}

TEST(EntitySets, FileSetAttributeLists)
{
    // Named attributes are lower-cased and added to the standard list: sha1 and lastaccessed plus
    // 8 standard names make 10.
    auto files = Read<CFileSet>("<FileSet><Attributes><Sha1/><standard/><LastAccessed/></Attributes></FileSet>");
    EXPECT_EQ(Monitored(*files), Names({"sha1", "lastaccessed", "created", "flags", "group", "lastmodified", "owner",
                                        "permissions", "contents", "size"}));

    files = Read<CFileSet>("<FileSet><Attributes><md5/><all/></Attributes></FileSet>");
    // "all" after md5 gives FileSet's 16 allowed attributes; md5 is already among them, so the
    // count stays 16.
    EXPECT_EQ(Monitored(*files).size(), 16u);

    // "all" replaces what came before it; later names add to it.
    files = Read<CFileSet>("<FileSet><Attributes><all/><md5/></Attributes></FileSet>");
    EXPECT_EQ(Monitored(*files).size(), 16u);

    // inodeNumber is recorded as unsupported for FileSet and colour as unknown. Both keep their
    // spelling, and colour's child x is not counted.
    files = Read<CFileSet>("<FileSet><Attributes><inodeNumber/><colour><x/></colour></Attributes></FileSet>");
    EXPECT_TRUE(Monitored(*files).empty());
    EXPECT_EQ(Sorted(files->m_Attributes.GetUnsupportedAttributes()), Names({"inodeNumber"}));
    EXPECT_EQ(Sorted(files->m_Attributes.GetUnknownAttributes()), Names({"colour"}));

    // A repeated list adds to the same names.
    files = Read<CFileSet>("<FileSet><Attributes><md5/></Attributes><ATTRIBUTES><Size/></ATTRIBUTES></FileSet>");
    // The list element's name is read without regard to case, and Size is lower-cased to size.
    EXPECT_EQ(Monitored(*files), Names({"md5", "size"}));
}

TEST(EntitySets, WithoutAnAttributeListTheStandardAttributesAreMonitored)
{
    // With no attribute list, the standard attributes are monitored. The set is written back
    // without an Attributes element, as an open and close pair.
    auto without = Read<CRegistryKeySet>("<RegistryKeySet base=\"HKLM\\x\"/>");
    EXPECT_EQ(Monitored(*without), SortedNames("group,lastModified,owner,permissions,"));
    EXPECT_EQ(without->toString(), "<RegistryKeySet base=\"HKLM\\x\">\r\n</RegistryKeySet>\r\n");

    // An empty Attributes element monitors nothing and is written back self-closing, so "no list"
    // and "empty list" stay distinct on a round trip.
    auto empty = Read<CRegistryKeySet>("<RegistryKeySet><Attributes/></RegistryKeySet>");
    EXPECT_TRUE(Monitored(*empty).empty());
    EXPECT_EQ(empty->toString(), "<RegistryKeySet>\r\n\t<Attributes />\r\n</RegistryKeySet>\r\n");

    // A set made in code has no list read either.
    CProcessSet made;
    EXPECT_EQ(Monitored(made), SortedNames(made.GetStandardAttributes()));
}

TEST(EntitySets, AttributesAreWrittenInLowerCaseAndSortedNamesAsRead)
{
    auto values = Read<CRegistryValueSet>(
        "<RegistryValueSet><Attributes><SHA256/><logonShell/><Colour/></Attributes></RegistryValueSet>");
    // Known names such as SHA256 are written lower-case. The unsupported logonShell and the
    // unknown Colour keep their spelling, and all stay in the order read.
    EXPECT_EQ(values->toString(),
              "<RegistryValueSet>\r\n\t<Attributes>\r\n\t\t<sha256 />\r\n\t\t<logonShell />\r\n\t\t<Colour />\r\n"
              "\t</Attributes>\r\n</RegistryValueSet>\r\n");
}

TEST(EntitySets, EnumChildObjectsVisitsTheMonitoredNames)
{
    // md5 and type are allowed for registry values; inodeNumber is not.
    auto values = Read<CRegistryValueSet>(
        "<RegistryValueSet><Attributes><md5/><type/><inodeNumber/></Attributes></RegistryValueSet>");
    std::vector<wxString> visited;
    // The callback records each child's element name and returns true so the walk goes on.
    auto collect = [](const XMLObject* parent, const XMLObject* child, void* user) {
        static_cast<std::vector<wxString>*>(user)->push_back(child->GetElementName());
        return true;
    };
    EXPECT_TRUE(values->m_Attributes.EnumChildObjects(collect, &visited));
    std::sort(visited.begin(), visited.end());
    // Only monitored names are visited; the unsupported inodeNumber is not.
    EXPECT_EQ(visited, Names({"md5", "type"}));

    int calls = 0;
    // Returning false stops the walk after the first child, and EnumChildObjects then returns
    // false too.
    auto stop = [](const XMLObject*, const XMLObject*, void* user) {
        ++*static_cast<int*>(user);
        return false;
    };
    EXPECT_FALSE(values->m_Attributes.EnumChildObjects(stop, &calls));
    EXPECT_EQ(calls, 1);
}

TEST(EntitySets, OnChangeDefaultsToTrue)
{
    // When onChange is absent it reads as true, and HasOnChange tells that it was not given.
    auto files = Read<CFileSet>("<FileSet/>");
    EXPECT_TRUE(files->GetOnChange());
    EXPECT_FALSE(files->HasOnChange());
    // Element and attribute names are read without regard to case and written in their own
    // spelling. onChange="false" is written because it was read.
    files = Read<CFileSet>("<fileSET ONCHANGE=\"false\" FollowLinks=\"true\"/>");
    EXPECT_FALSE(files->GetOnChange());
    EXPECT_TRUE(files->GetFollowLinks());
    EXPECT_EQ(files->toString(), "<FileSet onChange=\"false\" followLinks=\"true\">\r\n</FileSet>\r\n");
}

TEST(EntitySets, UnknownSetAttributesAreMarkedAndTheirValuesDropped)
{
    // followLinks is not a RegistryKeySet attribute. It is listed as unknown and written back with
    // the value "unknown" instead of the value read.
    auto keys = Read<CRegistryKeySet>("<RegistryKeySet base=\"HKLM\" followLinks=\"true\"/>");
    EXPECT_EQ(Sorted(keys->GetUnknownAttributes()), Names({"followLinks"}));
    EXPECT_EQ(keys->toString(), "<RegistryKeySet base=\"HKLM\" followLinks=\"unknown\">\r\n</RegistryKeySet>\r\n");

    // Namespace is matched without regard to case; colour is recorded as unknown.
    auto wql = Read<CWqlSet>("<WQLSet Namespace=\"root\\cimv2\" timeout=\"30\" colour=\"red\"/>");
    EXPECT_EQ(wql->GetNamespace(), "root\\cimv2");
    EXPECT_EQ(wql->GetTimeout(), 30);
    EXPECT_EQ(Sorted(wql->GetUnknownAttributes()), Names({"colour"}));

    // The next document read starts afresh.
    keys->FromXML(wxString("<RegistryKeySet/>"));
    EXPECT_TRUE(keys->GetUnknownAttributes().empty());
}

TEST(IntegrityClauses, FeaturesAreThoseTheSetAllows)
{
    // FileSet allows executable, so "Executable" becomes a feature under the spelling read. colour
    // is unknown, and nothing is unsupported.
    auto files = Read<CFileSet>("<FileSet><Include Executable=\"true\" colour=\"red\"/></FileSet>");
    const CInclude* include = files->m_Includes.GetFirst();
    ASSERT_NE(include, nullptr);
    ASSERT_EQ(include->GetFeatures().size(), 1u);
    EXPECT_EQ(include->GetFeatures().begin()->first, "Executable");
    EXPECT_EQ(include->GetFeatures().begin()->second, "true");
    EXPECT_EQ(Sorted(include->GetUnknownFeatures()), Names({"colour"}));
    EXPECT_TRUE(include->GetUnsupportedFeatures().empty());

    // GroupSet allows no features, so Executable is recorded as unsupported, while colour, known
    // to no set, is unknown.
    auto groups = Read<CGroupSet>("<GroupSet><Exclude Executable=\"true\" colour=\"red\"/></GroupSet>");
    const CExclude* exclude = groups->m_Excludes.GetFirst();
    ASSERT_NE(exclude, nullptr);
    EXPECT_TRUE(exclude->GetFeatures().empty());
    EXPECT_EQ(Sorted(exclude->GetUnsupportedFeatures()), Names({"Executable"}));
    EXPECT_EQ(Sorted(exclude->GetUnknownFeatures()), Names({"colour"}));
}

TEST(IntegrityClauses, FeaturesAndSortedNamesFollowTheRegisteredAttributes)
{
    auto dirs = Read<CDirSet>("<DirectorySet><Include colour=\"blue\" executable=\"yes\" whereBaseInOtherSet=\"true\" "
                              "caseSensitive=\"TRUE\" key=\"C:\\*\"/></DirectorySet>");
    // The writer's order is key, caseSensitive, allowed features, then unsupported and unknown
    // markers, whatever the input order. caseSensitive keeps its value "TRUE" as read.
    EXPECT_EQ(dirs->toString(), "<DirectorySet>\r\n\t<Include key=\"C:\\*\" caseSensitive=\"TRUE\" "
                                "whereBaseInOtherSet=\"true\" executable=\"unsupported\" colour=\"unknown\" />\r\n"
                                "</DirectorySet>\r\n");
}

TEST(IntegrityClauses, FeatureValuesAreEscaped)
{
    wxString value = "\"C:\\Program Files\\app.exe\" <arg> & 'x'";
    CProcessSets processes;
    // QuoteAttribute escapes the value so it can sit inside the attribute's double quotes in the
    // input.
    ASSERT_EQ(processes.FromXML("<ProcessSets><ProcessSet><Include commandLine=\"" + XMLObject::QuoteAttribute(value) +
                                "\"/></ProcessSet></ProcessSets>"),
              0);
    wxString written = processes.toString();
    // All five XML special characters are escaped on output, the apostrophe as &apos;. The list
    // writes only its sets, with no ProcessSets wrapper.
    EXPECT_EQ(written, "<ProcessSet>\r\n\t<Include commandLine=\"&quot;C:\\Program Files\\app.exe&quot; &lt;arg&gt; "
                       "&amp; &apos;x&apos;\" />\r\n</ProcessSet>\r\n");

    CProcessSets copy(processes);
    ASSERT_EQ(copy.GetCount(), 1u);
    const CInclude* include = copy.GetFirst()->m_Includes.GetFirst();
    ASSERT_NE(include, nullptr);
    ASSERT_EQ(include->GetFeatures().size(), 1u);
    // The copy holds the unescaped value, equal to the original string.
    EXPECT_EQ(include->GetFeatures().begin()->second, value);
}

TEST(IntegrityClauses, KeysStandInTheClause)
{
    // Keys can come as Key children directly or inside a Keys wrapper, with tag and attribute
    // names in any case. The Excludes wrapper is accepted too.
    auto ports = Read<CPortSet>("<PortSet><Include key=\"TCP-*\"/><Excludes><Exclude>"
                                "<Key pattern=\"TCP-80\"/><Keys><KEY Pattern=\"TCP-443\"/></Keys></Exclude></Excludes>"
                                "</PortSet>");
    ASSERT_EQ(ports->m_Includes.GetCount(), 1u);
    ASSERT_EQ(ports->m_Excludes.GetCount(), 1u);
    const CExclude* exclude = ports->m_Excludes.GetFirst();
    ASSERT_EQ(exclude->m_Keys.GetCount(), 2u);
    EXPECT_EQ(exclude->m_Keys.Get(1)->GetPattern(), "TCP-443");
    // All keys are written as flat Key children, without the Keys or Excludes wrappers, while the
    // Include key stays an attribute.
    EXPECT_EQ(ports->toString(), "<PortSet>\r\n\t<Include key=\"TCP-*\" />\r\n\t<Exclude>\r\n"
                                 "\t\t<Key pattern=\"TCP-80\" />\r\n\t\t<Key pattern=\"TCP-443\" />\r\n"
                                 "\t</Exclude>\r\n</PortSet>\r\n");
}

TEST(IntegrityClauses, ANewDocumentForgetsTheFeaturesOfTheLast)
{
    // For a user set, disabled is an allowed feature, shell is unknown, and path is unsupported.
    auto users = Read<CUserSet>("<UserSet><Include disabled=\"true\" shell=\"x\" path=\"y\"/></UserSet>");
    CInclude* include = users->m_Includes.GetFirst();
    ASSERT_NE(include, nullptr);
    EXPECT_EQ(include->GetFeatures().size(), 1u);
    EXPECT_EQ(include->GetUnknownFeatures().size(), 1u);
    EXPECT_EQ(include->GetUnsupportedFeatures().size(), 1u);
    // Reading into the same clause replaces its features and clears both the unknown and
    // unsupported lists.
    ASSERT_EQ(include->FromXML(wxString("<Include key=\"k\" lockedOut=\"false\"/>")), 0);
    EXPECT_EQ(include->GetKey(), "k");
    ASSERT_EQ(include->GetFeatures().size(), 1u);
    EXPECT_EQ(include->GetFeatures().begin()->first, "lockedOut");
    EXPECT_TRUE(include->GetUnknownFeatures().empty());
    EXPECT_TRUE(include->GetUnsupportedFeatures().empty());
}

TEST(IntegrityClauses, CopiedClauseListsKeepTheirOwner)
{
    auto software = Read<CInstalledSoftwareSet>(
        "<InstalledSoftwareSet><Include name=\"a*\"/><Include manufacturer=\"m\" path=\"p\"/></InstalledSoftwareSet>");
    // The copied list keeps the second clause's feature and its unsupported path, and writes the
    // same text as the source.
    CIncludes copy(software->m_Includes);
    ASSERT_EQ(copy.GetCount(), 2u);
    EXPECT_EQ(copy.Get(1)->GetFeatures().size(), 1u);
    EXPECT_EQ(Sorted(copy.Get(1)->GetUnsupportedFeatures()), Names({"path"}));
    EXPECT_EQ(copy.toString(), software->m_Includes.toString());
}

TEST(EntitySets, ListsCopyEverySetWithItsParts)
{
    CServiceSets services;
    // displayName is allowed for services but is not in their standard list, so the first set
    // monitors only it.
    ASSERT_EQ(services.FromXML(wxString("<ServiceSets><ServiceSet onChange=\"false\"><Include key=\"a\" state=\"x\"/>"
                                        "<Attributes><displayName/></Attributes></ServiceSet>"
                                        "<ServiceSet><Exclude key=\"b\"/></ServiceSet></ServiceSets>")),
              0);
    // The copy keeps onChange, the monitored list and the include features of the first set. The
    // second set, which has no list, monitors the standard names.
    CServiceSets copy(services);
    ASSERT_EQ(copy.GetCount(), 2u);
    EXPECT_FALSE(copy.GetFirst()->GetOnChange());
    EXPECT_EQ(Monitored(*copy.GetFirst()), Names({"displayname"}));
    EXPECT_EQ(copy.GetFirst()->m_Includes.GetFirst()->GetFeatures().size(), 1u);
    EXPECT_EQ(Monitored(*copy.Get(1)), SortedNames(SERVICE_STANDARD));
    EXPECT_EQ(copy.toString(), services.toString());

    CServiceSets assigned;
    // Assignment must carry the same parts as the copy constructor, so its written text matches
    // too.
    assigned = services;
    EXPECT_EQ(assigned.toString(), services.toString());
}
