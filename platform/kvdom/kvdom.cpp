/*
 * Keeps an XML tree in pugixml and puts reading, walking, building and writing on top of it. A
 * KvDom owns one KvDomImpl, which holds the tree and the last error text; node handles carry a
 * pointer to that same object, so a refused addChild or setValue reports through the document.
 * Both loaders end in KvDomImpl::parse, which leaves either a tree with one root element or an
 * empty one. Both writers run pugixml's save into a small xml_writer class, one for a descriptor
 * and one for a string. Only a successful load clears the error text, so callers go by the return
 * value.
 */
#include "kvdom/kvdom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pugixml.hpp>
#include <random>
#include <string>

#include "kvbase/kvb_format.h"
#include "kvbase/kvb_util.h"
#include "kvdom_internal.h"

namespace {

// Whitespace-only text is kept when it is an element's only child, and CR is
// not turned into LF (no parse_eol): with pugixml's defaults "<v>   </v>"
// reads back empty and a stored CR comes back as LF, which would alter the
// values a backup file carries. No parse_doctype: a DOCTYPE is skipped
// unread, so entity declarations are never expanded.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes |
                                   pugi::parse_wconv_attribute | pugi::parse_ws_pcdata_single;

// Bytes from 0x80 up pass as name bytes, so a UTF-8 name needs no decoding here: an e with acute
// accent is C3 A9, and both bytes are accepted.
bool isNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Accepts "a-1" and refuses "1a" and "a b". A NUL byte is no name byte either, so the name.c_str()
// that callers pass on to pugixml carries the whole name.
bool isXmlName(const KvbString& name) {
    if (name.isEmpty()) return false;
    const std::string& s = name.str();
    if (!isNameStart(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!isNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

// pugixml is handed C strings, so a value would end at its first NUL: "a", NUL, "b" would be
// stored as "a". Callers refuse such text instead of shortening it.
bool holdsNul(const KvbString& text) { return text.view().find('\0') != std::string_view::npos; }

KvbString errnoText(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be buf.
    return KvbString(strerror_r(err, buf, sizeof buf));
}

// One owner of a file descriptor.
class Fd {
  public:
    // Takes over the descriptor. A negative one, from a failed open, is allowed and then left
    // alone by the destructor and by close().
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, the second time perhaps hitting a descriptor
    // opened in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the close's own failure (a late write error).
    bool close() {
        // The member is cleared before the call, so the destructor does not close the number again
        // even when this close fails. Closing a second time does nothing and reports success.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// A temporary file beside a target: removed on destruction unless committed
// by renaming it over the target.
class TempFileBeside {
  public:
    // path_ is empty before create() succeeds and after commit(), so what is removed is a file
    // made here that was not renamed.
    ~TempFileBeside() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // Creates it exclusively, with the usual permissions under the umask.
    int create(const std::string& target) {
        // Process id, counter and random number give names such as "a.xml.tmp4711_0_52817". The
        // counter is shared by all threads of the process, hence atomic. Keeping the target's
        // directory keeps the rename within one file system.
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = target + ".tmp" + std::to_string(::getpid()) + "_" +
                                    std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
            // O_EXCL makes the open fail with EEXIST when the name is taken, even by a symbolic
            // link, rather than write into what is there.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                // Remembered only now that the file is known to be ours; set earlier, the
                // destructor could unlink a file somebody else made.
                path_ = candidate;
                return fd;
            }
            // Another name helps only when this one was taken. A missing directory or lacking
            // permission would fail a hundred times over, so errno goes to the caller at once.
            if (errno != EEXIST) return -1;
        }
        errno = EEXIST;
        return -1;
    }
    // rename replaces the target in one step: whoever opens it gets the old content or the
    // complete new one. The temporary name is gone afterwards, so path_ is cleared to keep the
    // destructor from unlinking it.
    bool commit(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

  private:
    std::string path_;
};

// Writes everything pugixml produces, remembering the first failure.
class FdWriter : public pugi::xml_writer {
  public:
    explicit FdWriter(int fd) : fd_(fd) {}
    // The interface returns nothing to pugixml, so a failure can only be kept in error_; later
    // calls then write nothing. A short write goes on behind the bytes taken: of 1000 bytes with
    // 600 written, the next round offers the remaining 400.
    void write(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0 && error_ == 0) {
            ssize_t n = ::write(fd_, p, size);
            if (n < 0) {
                // Interrupted by a signal before anything was written: the same bytes are offered
                // again.
                if (errno == EINTR) continue;
                error_ = errno;
                return;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
    }
    int error() const { return error_; }

  private:
    // Borrowed: closing stays with the Fd that createFile holds.
    int fd_;
    int error_ = 0;
};

}  // namespace

void kvdomLineAndColumn(std::string_view text, std::ptrdiff_t offset, int* line, int* column) {
    std::size_t end = offset < 0 ? 0 : static_cast<std::size_t>(offset);
    if (end > text.size()) end = text.size();
    int l = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < end; ++i) {
        // The look ahead is bounded by the whole text and not by end: a CR just before the offset
        // whose LF stands at the offset must not count as a break of its own.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++l;
            lineStart = i + 1;
        }
    }
    *line = l;
    *column = static_cast<int>(kvbUtf8Count(text.substr(lineStart, end - lineStart))) + 1;
}

// The state behind a KvDom. It is not a direct member because node handles point at it, and its
// address has to stay the same when the KvDom is moved.
class KvDomImpl {
  public:
    pugi::xml_document doc;
    KvbString error;

    KvDomNode wrap(pugi::xml_node node) { return KvDomNode(this, node.internal_object()); }

    // Replaces the tree, which ends the validity of handles given out before. A null path means
    // the text came from memory and selects the wording of the error.
    bool parse(const std::string& buffer, pugi::xml_encoding encoding, const KvbString& path) {
        doc.reset();
        pugi::xml_parse_result result =
            doc.load_buffer(buffer.data(), buffer.size(), kParseOptions, encoding);
        const KvbString where = path.isNull()
                                    ? KvbString("Cannot parse the XML text")
                                    : kvbStringFormat("Cannot load the XML file '%S'", path);
        if (!result) {
            int line = 0, column = 0;
            kvdomLineAndColumn(buffer, result.offset, &line, &column);
            error = kvbStringFormat("%S: %s at line %d, column %d", where, result.description(),
                                    line, column);
            // pugixml can leave the nodes it read before the error in the tree; without this reset
            // getRoot would hand out part of a broken document.
            doc.reset();
            return false;
        }
        // pugixml accepts several top-level elements; a document has one root.
        int roots = 0;
        // Only elements count, so other top-level nodes do no harm, while "<a/><b/>" is refused
        // with "has 2 root elements".
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element) ++roots;
        if (roots != 1) {
            error = kvbStringFormat("%S: the document has %d root elements", where, roots);
            doc.reset();
            return false;
        }
        error = KvbString("");
        return true;
    }
};

namespace {

pugi::xml_node asNode(pugi::xml_node_struct* node) { return pugi::xml_node(node); }

// Begins with n itself, so callers pass the first candidate and not the node before it. A null
// node ends the loop and is returned as it is.
pugi::xml_node elementFrom(pugi::xml_node n) {
    while (n && n.type() != pugi::node_element) n = n.next_sibling();
    return n;
}

}  // namespace

KvbString KvDomNode::getName() const {
    if (isNull()) return KvbString();
    return KvbString(asNode(node_).name());
}

// Text inside child elements is not included: "<v>a<b>x</b>c<![CDATA[d]]></v>" gives "acd", and
// the "x" belongs to b.
KvbString KvDomNode::getValue() const {
    if (isNull()) return KvbString();
    std::string text;
    for (pugi::xml_node c = asNode(node_).first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return KvbString(std::move(text));
}

KvbString KvDomNode::getAttributeValue(const KvbString& name) const {
    if (isNull() || name.isNull()) return KvbString();
    pugi::xml_attribute a = asNode(node_).attribute(name.c_str());
    if (!a) return KvbString();
    return KvbString(a.value());
}

namespace {

// Folding ASCII letters does not alter the length, so unequal sizes settle it for both modes. "ID"
// matches "id" when exact is false; bytes from 0x80 up are compared as they are, whatever the
// locale.
bool sameName(std::string_view a, std::string_view b, bool exact) {
    if (a.size() != b.size()) return false;
    if (exact) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Attributes are tried in document order, so where an element has both "ID" and "id", asking for
// "Id" gives the one that stands first.
KvbString KvDomNode::getAttributeValue(const KvbString& name, bool exact) const {
    if (exact) return getAttributeValue(name);
    if (isNull() || name.isNull()) return KvbString();
    for (pugi::xml_attribute a = asNode(node_).first_attribute(); a; a = a.next_attribute())
        if (sameName(a.name(), name.view(), false)) return KvbString(a.value());
    return KvbString();
}

bool KvDomNode::nameIs(std::string_view name, bool exact) const {
    if (isNull()) return false;
    return sameName(asNode(node_).name(), name, exact);
}

// The new handle takes dom_ along, so a refused change made through it still reports in the same
// document.
KvDomNode KvDomNode::getFirstChild() const {
    if (isNull()) return KvDomNode();
    pugi::xml_node c = elementFrom(asNode(node_).first_child());
    return c ? KvDomNode(dom_, c.internal_object()) : KvDomNode();
}

KvDomNode KvDomNode::getNextSibling() const {
    if (isNull()) return KvDomNode();
    pugi::xml_node c = elementFrom(asNode(node_).next_sibling());
    return c ? KvDomNode(dom_, c.internal_object()) : KvDomNode();
}

// The null test comes first because a null handle has no dom_ to put an error text into; the same
// holds for setValue and setAttributeValue.
KvDomNode KvDomNode::addChild(const KvbString& name) {
    if (isNull()) return KvDomNode();
    if (!isXmlName(name)) {
        dom_->error = kvbStringFormat("'%S' is not a valid XML element name", name);
        return KvDomNode();
    }
    pugi::xml_node c = asNode(node_).append_child(name.c_str());
    if (!c) {
        dom_->error = KvbString("Cannot add an XML element: out of memory");
        return KvDomNode();
    }
    return KvDomNode(dom_, c.internal_object());
}

// Removes the element's own text wherever it stands and keeps its other children: setting "x" on
// "<v>a<b/>c</v>" gives "<v>x<b/></v>".
bool KvDomNode::setValue(const KvbString& text) {
    if (isNull()) return false;
    if (holdsNul(text)) {
        dom_->error =
            kvbStringFormat("The text of the XML element '%S' holds a NUL character", getName());
        return false;
    }
    pugi::xml_node n = asNode(node_);
    for (pugi::xml_node c = n.first_child(); c;) {
        // Fetched before the removal, which destroys c and with it the link to its sibling.
        pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) n.remove_child(c);
        c = next;
    }
    // With the old text gone nothing is left to do: an element without a text node already reads
    // as empty.
    if (text.isEmpty()) return true;
    // The text goes first: once the writer has put text into an element it
    // indents none of the element's later children, so the text is not
    // padded with layout blanks that would read back as part of it.
    // Blank-only text goes into a CDATA section: the reader keeps blank-only
    // PCDATA only as an element's sole child, and this element may get
    // children later.
    const std::string_view view = text.view();
    const bool blankOnly = view.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
    pugi::xml_node t = n.prepend_child(blankOnly ? pugi::node_cdata : pugi::node_pcdata);
    if (!t || !t.set_value(text.c_str())) {
        dom_->error = KvbString("Cannot set an XML element's text: out of memory");
        return false;
    }
    return true;
}

bool KvDomNode::setAttributeValue(const KvbString& name, const KvbString& value) {
    if (isNull()) return false;
    if (!isXmlName(name)) {
        dom_->error = kvbStringFormat("'%S' is not a valid XML attribute name", name);
        return false;
    }
    if (holdsNul(value)) {
        dom_->error =
            kvbStringFormat("The value of the XML attribute '%S' holds a NUL character", name);
        return false;
    }
    pugi::xml_node n = asNode(node_);
    // An existing attribute gets the new value in its old place, so no second one of that name
    // arises. The match is exact: setting "ID" leaves an attribute "id" alone and adds another.
    pugi::xml_attribute a = n.attribute(name.c_str());
    if (!a) a = n.append_attribute(name.c_str());
    if (!a || !a.set_value(value.c_str())) {
        dom_->error = KvbString("Cannot set an XML attribute: out of memory");
        return false;
    }
    return true;
}

KvDom::KvDom() : impl_(std::make_unique<KvDomImpl>()) {}
KvDom::~KvDom() = default;
// A move hands over the KvDomImpl itself, so existing node handles go on working and now belong to
// the target. The source is left without one, which is why the methods below create or test impl_
// first.
KvDom::KvDom(KvDom&&) noexcept = default;
KvDom& KvDom::operator=(KvDom&&) noexcept = default;

bool KvDom::loadFile(const KvbString& path) {
    if (!impl_) impl_ = std::make_unique<KvDomImpl>();
    // Cleared before the first check, so that each failure below leaves an empty document and not
    // the previous one.
    impl_->doc.reset();
    if (path.isEmpty()) {
        impl_->error = KvbString("Cannot load an XML file: no path was given");
        return false;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        impl_->error = kvbStringFormat("Cannot load the XML file '%S': %S", path, errnoText(errno));
        return false;
    }
    // Asks about the open descriptor and not the path, so the check and the reading concern the
    // same file even if the path is replaced meanwhile. A directory, which open accepts for
    // reading, is refused here.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        impl_->error =
            kvbStringFormat("Cannot load the XML file '%S': it is not a regular file", path);
        return false;
    }
    std::string buffer;
    char chunk[65536];
    // Reads until read returns 0 and does not rely on the size from fstat, so a file that grows or
    // shrinks meanwhile is taken as found.
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            impl_->error =
                kvbStringFormat("Cannot read the XML file '%S': %S", path, errnoText(errno));
            return false;
        }
        if (n == 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // For a file pugixml works out the encoding from its first bytes and declaration; loadXML
    // fixes it to UTF-8.
    return impl_->parse(buffer, pugi::encoding_auto, path);
}

bool KvDom::loadXML(const KvbString& text) {
    if (!impl_) impl_ = std::make_unique<KvDomImpl>();
    return impl_->parse(text.str(), pugi::encoding_utf8, KvbString());
}

KvDomNode KvDom::getRoot() const {
    if (!impl_) return KvDomNode();
    pugi::xml_node root = impl_->doc.document_element();
    return root ? impl_->wrap(root) : KvDomNode();
}

bool KvDom::startNewDocument(const KvbString& rootName) {
    if (!impl_) impl_ = std::make_unique<KvDomImpl>();
    // Checked before the reset: a refused name leaves the current document and its handles as they
    // were.
    if (!isXmlName(rootName)) {
        impl_->error = kvbStringFormat("'%S' is not a valid XML element name", rootName);
        return false;
    }
    impl_->doc.reset();
    if (!impl_->doc.append_child(rootName.c_str())) {
        impl_->error = KvbString("Cannot start an XML document: out of memory");
        return false;
    }
    return true;
}

// Runs as temporary file, permissions, content, fsync, close, rename. Each step from the fsync on
// happens only while err is 0, so the first failure is the one reported and the target is replaced
// only after all the others succeeded.
bool KvDom::createFile(const KvbString& path, bool indent) {
    if (!impl_) impl_ = std::make_unique<KvDomImpl>();
    KvbString& error = impl_->error;
    if (path.isEmpty()) {
        error = KvbString("Cannot write an XML file: no path was given");
        return false;
    }
    if (!impl_->doc.document_element()) {
        error = kvbStringFormat("Cannot write the XML file '%S': there is no document", path);
        return false;
    }
    // A replaced file keeps its permission bits: a file a site restricted to
    // its owner must not become readable by others when it is rewritten.
    struct stat target {};
    const bool keepMode = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    // Declared before fd, so on an early return the descriptor is closed first and the file
    // removed after it.
    TempFileBeside temp;
    Fd fd(temp.create(path.str()));
    if (fd.get() < 0) {
        error = kvbStringFormat("Cannot write the XML file '%S': %S", path, errnoText(errno));
        return false;
    }
    // Comes before the content is written. With a target of mode 0600 and a umask of 022, the
    // temporary file starts as 0644 and is narrowed to 0600 while still empty.
    if (keepMode) (void)::fchmod(fd.get(), target.st_mode & 07777);
    FdWriter writer(fd.get());
    impl_->doc.save(writer, "\t", indent ? pugi::format_indent : pugi::format_raw,
                    pugi::encoding_utf8);
    int err = writer.error();
    // The content is forced to disk before the rename; otherwise a crash could leave the target's
    // name on a file whose data was not yet stored.
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    // close can still report a late write error, so it too has to succeed before the old file is
    // given up.
    if (err == 0 && !fd.close()) err = errno;
    if (err == 0 && !temp.commit(path.str())) err = errno;
    if (err != 0) {
        error = kvbStringFormat("Cannot write the XML file '%S': %S", path, errnoText(err));
        return false;
    }
    return true;
}

namespace {

// Collects the output in a string it only refers to; that string has to outlive the writer.
class StringWriter : public pugi::xml_writer {
  public:
    explicit StringWriter(std::string& out) : out_(out) {}
    void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

  private:
    std::string& out_;
};

}  // namespace

bool KvDom::writeToString(KvbString& text, bool indent) {
    if (!impl_) impl_ = std::make_unique<KvDomImpl>();
    if (!impl_->doc.document_element()) {
        impl_->error = KvbString("Cannot write the XML document: there is no document");
        return false;
    }
    std::string out;
    StringWriter writer(out);
    impl_->doc.save(writer, "\t", indent ? pugi::format_indent : pugi::format_raw, pugi::encoding_utf8);
    // Assigned only once the output is complete, which is what leaves the caller's text untouched
    // on failure.
    text = KvbString(std::move(out));
    return true;
}

KvbString KvDom::getErrorMessage() const { return impl_ ? impl_->error : KvbString(""); }
