/*
 * Holds the rule language's known names as tab-delimited lists, with helpers that classify and
 * print the names that the readers do not handle. A reader looks a name up through
 * SortUnhandledName, which files it into the unsupported or the unknown set. The writers later
 * turn those sets back into marked attributes or empty elements.
 */
#include "rpc/integrity/RuleVocabulary.h"

#include <cwchar>

#include "rpc/base/Trace.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

const wchar_t* const KnownEntitySetElementNames =
    L"\tdirectoryset\tfileset\tgroupset\tinstalledsoftwareset\tportset\tprocessset\tregistrykeyset"
    L"\tregistryvalueset\tserviceset\tshareddirectoryset\tsysteminformationset\tuserset\twqlset\t";

const wchar_t* const KnownFeatureNames =
    L"\tcommandline\texecutable\tgroup\tmanufacturer\tname\tpath\tstate\tuser\twherebaseinotherset\t";

const wchar_t* const KnownAttributeNames =
    L"\tblocksallocated\tcannotchangepassword\tclass\tcommandline\tcontents\tcreated\tdescription"
    L"\tdevicenumber\tdisabled\tdisplayname\tflags\tflagsall\tfullname\tgroups\tgroup\tgrowing"
    L"\thomedriveletter\thomefolder\tinodegenerationnumber\tinodenumber\tinstalleddate\tinstalllocation"
    L"\tlastaccessed\tlastmodified\tlockedout\tlogonscript\tlogonshell\tmanufacturer\tmd5\tmembers\tname"
    L"\towner\tparent\tpasswordexpireddaysbeforedisabled\tpasswordexpiryindays\tpasswordexpiry"
    L"\tpasswordhasexpired\tpasswordlastchanged\tpasswordmindaysbetweenchanges\tpasswordneverexpires"
    L"\tpasswordwarningdays\tpath\tpermissions\tprocessid\tprocess\tprofilepath\tsecuritydescriptorsize"
    L"\tsha1\tsha256\tshrinking\tsize\tsubgroups\tsymlinkpath\tthreads\tuser\tversion\t";

bool IsUnsupportedName(const wxString& name, const wchar_t* vocabulary)
{
    // The tabs around the name make "group" miss "groups" and the empty name miss
    // everything.
    wxString needle;
    // Only the lookup copy is lowered: "FileSet" becomes the tab-wrapped needle "fileset", which
    // matches, while the caller keeps "FileSet" as read.
    needle << wxS('\t') << name.Lower() << wxS('\t');
    return std::wcsstr(vocabulary, needle.wc_str()) != nullptr;
}

bool SortUnhandledName(const wxString& name, const wchar_t* vocabulary, WxStringSet& unsupported,
                       WxStringSet& unknown)
{
    // For example, "SharedDirectorySet" is in the entity-set list and goes to unsupported,
    // returning false, while "Foo" goes to unknown, returning true.
    if (IsUnsupportedName(name, vocabulary)) {
        unsupported.insert(name);
        return false;
    }
    unknown.insert(name);
    return true;
}

void AppendAttributeText(wxString& line, const wxString& name, const wxString& value)
{
    // Only the value is escaped; the name is written exactly as given.
    line << wxS(' ') << name << wxS("=\"") << XMLObject::QuoteAttribute(value) << wxS('"');
}

void PrintMarkedNames(wxTextOutputStream& stream, const WxStringSet& names, const wchar_t* mark)
{
    // The attributes are gathered into one string and written with a single call, and an empty set
    // writes nothing. Names "a" and "b" with mark "x" give ' a="x" b="x"', in the set's order.
    wxString line;
    for (const wxString& name : names)
        AppendAttributeText(line, name, mark);
    if (!line.empty())
        stream.WriteString(line);
}

void PrintEmptyElements(wxTextOutputStream& stream, const WxStringSet& names, unsigned level,
                        const wchar_t* ending)
{
    for (const wxString& name : names) {
        Indent(stream, static_cast<int>(level), wxS('\t'));
        // With the ending "/>" and the name "foo", this writes "<foo/>" after the indentation for
        // the level.
        stream.WriteString(wxS("<") + name + ending + wxS("\n"));
    }
}

} // namespace ZorRpc
