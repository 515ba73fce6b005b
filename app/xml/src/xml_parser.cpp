/*
 * Turns bytes into a tree of element nodes rooted at the parser itself, in one forward scan whose
 * place is kept in position_. LoadFromFile reads the file and hands it to LoadFromString, which
 * stores it and calls Parse. Parse empties the tree, reads a leading declaration's attributes into
 * declaration_, then runs ScanTags. ScanTags adds each start tag under the open element, reads its
 * attributes through ReadAttributes and its text through ReadElementText. Teardown and FindChild
 * use explicit stacks instead of recursion.
 */
#include "certdesk/xml_parser.h"

#include <array>
#include <unordered_map>

#include "certdesk/error.h"
#include "certdesk/files.h"
#include "certdesk/trim.h"

namespace certdesk {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool StartsAt(std::string_view text, std::size_t pos, std::string_view prefix) {
    return pos <= text.size() && text.substr(pos).starts_with(prefix);
}

// The first ">" from `pos` that stands outside single and double quotes.
std::size_t FindTagEnd(std::string_view source, std::size_t pos) {
    // A quote of one kind inside a value quoted by the other does not toggle, so in a='say "hi" >'
    // that '>' stays quoted. An unclosed quote hides every later '>' and gives npos.
    bool inDouble = false;
    bool inSingle = false;
    for (; pos < source.size(); ++pos) {
        const char c = source[pos];
        if (c == '"' && !inSingle) {
            inDouble = !inDouble;
        } else if (c == '\'' && !inDouble) {
            inSingle = !inSingle;
        } else if (c == '>' && !inDouble && !inSingle) {
            return pos;
        }
    }
    return npos;
}

// Looks attributes up by name; a hash index only once a tag has many of them, so that a tag
// with thousands of attributes still reads in linear time.
class AttributeIndex {
  public:
    explicit AttributeIndex(TquorXMLNode2& node) : node_(node) {}

    // A repeated name overwrites the value in place, so the attribute keeps the position of its
    // first occurrence. Its name never changes, so an index key viewing it stays valid.
    void Set(std::string_view name, std::string_view value) {
        if (TquorXMLAttribute2* existing = Find(name)) {
            existing->Value.assign(value);
            return;
        }
        TquorXMLAttribute2* added = node_.Attributes.Add(
            std::make_unique<TquorXMLAttribute2>(std::string(name), std::string(value)));
        if (!index_.empty()) {
            index_.emplace(added->Name, added);
        }
    }

  private:
    static constexpr std::size_t kLinearLimit = 16;

    TquorXMLAttribute2* Find(std::string_view name) {
        // The index is built on the first lookup that sees more than 16 attributes: with 17
        // stored, the 18th Set indexes them all, and later lookups are hash probes. Each attribute
        // is a separate heap object, so growth of the list never moves the names the keys view.
        if (index_.empty() && node_.Attributes.Count() > kLinearLimit) {
            for (const auto& attribute : node_.Attributes) {
                index_.emplace(attribute->Name, attribute.get());
            }
        }
        if (!index_.empty()) {
            const auto found = index_.find(name);
            return found == index_.end() ? nullptr : found->second;
        }
        for (const auto& attribute : node_.Attributes) {
            if (attribute->Name == name) {
                return attribute.get();
            }
        }
        return nullptr;
    }

    TquorXMLNode2& node_;
    // Keys view the names held by the attributes themselves, which outlive the index.
    std::unordered_map<std::string_view, TquorXMLAttribute2*> index_;
};

// Reads name="value" pairs from text both callers pass trimmed. Each value ends at the next quote
// of its own kind, so it may hold the other kind. The name is what lies before '=', trimmed, and
// the value is kept raw. Only plain spaces may follow '='. A malformed pair throws Error after the
// pairs before it were stored.
void ReadAttributes(std::string_view text, TquorXMLNode2& node) {
    AttributeIndex attributes(node);
    while (!text.empty()) {
        const std::size_t equals = text.find('=');
        if (equals == npos) {
            throw Error("missing = when parsing attributes");
        }
        std::size_t open = equals + 1;
        while (open < text.size() && text[open] == ' ') {
            ++open;
        }
        if (open == text.size() || (text[open] != '"' && text[open] != '\'')) {
            throw Error("missing value delimiter when parsing attributes");
        }
        const char quote = text[open];
        const std::size_t close = text.find(quote, open + 1);
        if (close == npos) {
            throw Error(std::string("Expected closing ") + quote + " when parsing attributes");
        }
        attributes.Set(TrimmedView(text.substr(0, equals)),
                       text.substr(open + 1, close - open - 1));
        text.remove_prefix(close + 1);
    }
}

}  // namespace

TquorXMLNode2::~TquorXMLNode2() {
    Clear();
}

void TquorXMLNode2::Clear() {
    // Each node is destroyed only after its children were moved out, so destruction never
    // nests deeper than one level however deep the tree is.
    std::vector<std::unique_ptr<TquorXMLNode2>> pending = Children.TakeAll();
    while (!pending.empty()) {
        std::unique_ptr<TquorXMLNode2> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->Children.TakeAll()) {
            pending.push_back(std::move(child));
        }
    }
    Attributes.Clear();
    Name.clear();
    Text.clear();
}

void TquorXMLParser2::LoadFromFile(const std::filesystem::path& file) {
    // The file is read before LoadFromString runs, so when reading throws, Parse is never reached
    // and the previous tree and source stay.
    LoadFromString(ReadFileToString(file));
}

void TquorXMLParser2::LoadFromString(std::string source) {
    source_ = std::move(source);
    Parse();
}

// The tree is emptied before the declaration is read, so a declaration that throws leaves an empty
// tree along with the new source. declaration_ is never cleared, so attributes from an earlier
// load remain unless set again.
void TquorXMLParser2::Parse() {
    Clear();
    position_ = 0;
    stepCount_ = 0;
    const std::string_view source = source_;
    const std::size_t first = source.find('<');
    if (first != npos && StartsAt(source, first, "<?xml")) {
        const std::size_t close = source.find("?>", first);
        if (close == npos) {
            return;
        }
        position_ = close + 2;
        // Skips "<?xml" and one character more. For "<?xml?>" start is 6 and close is 5, and the
        // guard gives an empty text instead of a wrapped-around length.
        const std::size_t start = first + 6;
        const std::string_view text =
            start < close ? TrimmedView(source.substr(start, close - start)) : std::string_view();
        ReadAttributes(text, declaration_);
    }
    ScanTags();
}

// A syntax error ends the scan quietly; the tree built so far stays.
void TquorXMLParser2::ScanTags() {
    const std::string_view source = source_;
    // current is the innermost open element; nullptr means no start tag was read yet, so the first
    // one fills this node itself.
    TquorXMLNode2* current = nullptr;
    while (true) {
        if (++stepCount_ > MaxSteps) {
            return;
        }
        position_ = source.find('<', position_);
        if (position_ == npos) {
            position_ = source.size();
            return;
        }
        // Only one comment is skipped per pass, and a comment right after it is read as a tag.
        // "<!-- b -->" thus becomes an element named "!--" whose attribute text "b --" throws and
        // ends the scan.
        if (StartsAt(source, position_, "<!--")) {
            const std::size_t close = source.find("-->", position_);
            if (close == npos) {
                return;
            }
            position_ = source.find('<', close + 3);
            if (position_ == npos) {
                position_ = source.size();
                return;
            }
        }
        const std::size_t tagEnd = FindTagEnd(source, position_);
        if (tagEnd == npos) {
            return;
        }
        std::string_view tag = source.substr(position_ + 1, tagEnd - position_ - 1);
        position_ = tagEnd + 1;

        // The end tag's name is never compared, so it closes whatever element is open. Closing the
        // root, whose Parent is nullptr, ends the scan, and anything after the root is ignored.
        if (tag.starts_with('/')) {
            if (current == nullptr || current->Parent == nullptr) {
                return;
            }
            current = current->Parent;
            continue;
        }
        const bool emptyElement = tag.ends_with('/');
        if (emptyElement) {
            tag = TrimmedView(tag.substr(0, tag.size() - 1));
        }
        const std::size_t space = tag.find(' ');
        const std::string_view name = tag.substr(0, space);
        const std::string_view attributes =
            space == npos ? std::string_view() : TrimmedView(tag.substr(space + 1));

        TquorXMLNode2* node = current == nullptr
                                  ? this
                                  : current->Children.Add(std::make_unique<TquorXMLNode2>(current));
        node->Name.assign(name);
        if (!attributes.empty()) {
            try {
                ReadAttributes(attributes, *node);
            } catch (const Error&) {
                return;
            }
        }
        if (emptyElement) {
            if (current == nullptr) {
                return;
            }
            continue;
        }
        // Text is read only right after a start tag, so text that follows a child's end tag is
        // never stored.
        if (!ReadElementText(*node)) {
            return;
        }
        current = node;
    }
}

// Takes the text up to the next '<', or the content of a CDATA section starting there, trimmed,
// and leaves position_ at the next tag. For <r>one<a/>two</r> the text is "one". Returns false
// when no '<' follows, so the last open element of an unterminated document gets no text.
bool TquorXMLParser2::ReadElementText(TquorXMLNode2& node) {
    const std::string_view source = source_;
    const std::size_t next = source.find('<', position_);
    if (next == npos) {
        return false;
    }
    constexpr std::string_view cdataOpen = "<![CDATA[";
    // Text between the start tag and the section is dropped, and a second CDATA section is later
    // scanned as a tag.
    if (StartsAt(source, next, cdataOpen)) {
        const std::size_t start = next + cdataOpen.size();
        const std::size_t close = source.find("]]>", start);
        if (close == npos) {
            position_ = start;
            return false;
        }
        node.Text.assign(TrimmedView(source.substr(start, close - start)));
        position_ = close + 3;
        return true;
    }
    node.Text.assign(TrimmedView(source.substr(position_, next - position_)));
    position_ = next;
    return true;
}

TquorXMLNode2* FindChild(const TquorXMLNode2& node, std::string_view name, bool recursive) {
    // Depth-first without recursion: the children still to visit, the next one last.
    std::vector<TquorXMLNode2*> pending;
    // Pushing children last to first puts the first child on top, so nodes pop in document order.
    // For <r><a><x/></a><x/></r> the stack holds [x, a]; a pops and pushes its own x on top, so
    // a's x is found before r's.
    const auto pushChildren = [&pending](const TquorXMLNode2& parent) {
        for (auto it = parent.Children.end(); it != parent.Children.begin();) {
            --it;
            pending.push_back(it->get());
        }
    };
    if (!recursive) {
        for (const auto& child : node.Children) {
            if (child->Name == name) {
                return child.get();
            }
        }
        return nullptr;
    }
    pushChildren(node);
    while (!pending.empty()) {
        TquorXMLNode2* candidate = pending.back();
        pending.pop_back();
        if (candidate->Name == name) {
            return candidate;
        }
        pushChildren(*candidate);
    }
    return nullptr;
}

std::string ChildText(const TquorXMLNode2& node, std::string_view name) {
    const TquorXMLNode2* child = FindChild(node, name, false);
    return child == nullptr ? std::string() : DecodeXmlEntities(child->Text);
}

// Copies the runs between ampersands and replaces each known reference, resuming after it, so
// "&amp;lt;" decodes to "&lt;" and not "<". An ampersand that starts no known reference, "&#xa;"
// included, is copied and the scan resumes just after it: "&&amp;" gives "&&".
std::string DecodeXmlEntities(std::string_view raw) {
    struct Entity {
        std::string_view reference;
        char replacement;
    };
    static constexpr std::array<Entity, 6> entities{{{"&apos;", '\''},
                                                     {"&quot;", '"'},
                                                     {"&#xA;", ' '},
                                                     {"&amp;", '&'},
                                                     {"&lt;", '<'},
                                                     {"&gt;", '>'}}};
    std::string decoded;
    decoded.reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t amp = raw.find('&', pos);
        if (amp == npos) {
            decoded.append(raw.substr(pos));
            break;
        }
        decoded.append(raw.substr(pos, amp - pos));
        pos = amp + 1;
        char replacement = '&';
        for (const Entity& entity : entities) {
            if (raw.substr(amp).starts_with(entity.reference)) {
                replacement = entity.replacement;
                pos = amp + entity.reference.size();
                break;
            }
        }
        decoded.push_back(replacement);
    }
    return decoded;
}

}  // namespace certdesk
