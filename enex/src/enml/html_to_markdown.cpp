#include "velmora/enex/enml.hpp"

#include "enml_passes.hpp"
#include "markdown_writer.hpp"
#include "html_scans.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace velmora::enex {

namespace {

using detail::MarkdownWriter;
using detail::Separation;
using detail::WriterMode;

// gumbo keeps source offsets in 32 bits.
constexpr std::size_t max_parser_input = std::numeric_limits<std::uint32_t>::max() - 1;
// Markup nested deeper than this (emphasis in emphasis in a link ...) is
// written as plain text: each level copies its content once more.
constexpr std::size_t max_inline_markup_depth = 8;
// Lists and quotes nested deeper than this add no further indentation: each
// level lengthens every line inside it.
constexpr std::size_t max_block_nesting = 16;
constexpr char const* todo_box_attribute_name = "data-en-todo";
// What stands in a checklist item with no text, as the editor writes one.
constexpr std::string_view empty_item_text = "&nbsp;";

// Memory for one parse, handed out in order and given back all at once. The
// parser allocates and frees small blocks by the thousand for every note
// (nodes, attributes, a buffer per tag and text run); here each costs a
// pointer bump, and the tree goes in one release instead of a walk over
// every node. Blocks freed early (tag buffers, outgrown strings) stay until
// the end of the parse: about a tenth more at the peak for a 10 MB note,
// whose tree takes some twenty times its size either way.
class ParseArena {
public:
    ParseArena() = default;
    ParseArena(ParseArena const&) = delete;
    ParseArena& operator=(ParseArena const&) = delete;

    void* allocate(std::size_t size)
    {
        size = (size + alignment - 1) & ~(alignment - 1);
        if (size > m_left) {
            std::size_t const chunk = std::max(size, m_next_chunk);
            m_chunks.push_back(std::make_unique_for_overwrite<std::byte[]>(chunk));
            m_free = m_chunks.back().get();
            m_left = chunk;
            m_next_chunk = std::min(m_next_chunk * 2, max_chunk);
        }
        void* const block = m_free;
        m_free += size;
        m_left -= size;
        return block;
    }

    static void* allocate(void* arena, std::size_t size) { return static_cast<ParseArena*>(arena)->allocate(size); }
    static void release(void*, void*) { }

private:
    static constexpr std::size_t alignment = alignof(std::max_align_t);
    static constexpr std::size_t max_chunk = std::size_t { 4 } << 20;

    std::vector<std::unique_ptr<std::byte[]>> m_chunks;
    std::byte* m_free = nullptr;
    std::size_t m_left = 0;
    std::size_t m_next_chunk = std::size_t { 64 } << 10;
};

class ParsedHtml {
public:
    explicit ParsedHtml(std::string_view html)
    {
        m_options = kGumboDefaultOptions;
        m_options.allocator = &ParseArena::allocate;
        m_options.deallocator = &ParseArena::release;
        m_options.userdata = &m_arena;
        m_options.fragment_context = GUMBO_TAG_BODY;
        m_options.fragment_namespace = GUMBO_NAMESPACE_HTML;
        // No parse errors are kept: each one holds a copy of the stack of
        // open elements, so deeply nested markup would cost memory growing
        // with the square of its depth. The price is a gumbo 0.10.1 flaw in
        // this mode: a repeated attribute can make it add one more attribute
        // named after the ones that follow ("o n o n" gains "on"). Only
        // href, src, alt and start are read here, each the first of its name.
        m_options.max_errors = 0;
        m_output = gumbo_parse_with_options(&m_options, html.data(), html.size());
    }
    // The arena holds the whole output; gumbo_destroy_output would only walk
    // the tree to free each block into it.
    ~ParsedHtml() = default;
    ParsedHtml(ParsedHtml const&) = delete;
    ParsedHtml& operator=(ParsedHtml const&) = delete;

    GumboNode const* root() const { return m_output->root; }

private:
    ParseArena m_arena;
    GumboOptions m_options;
    GumboOutput* m_output;
};

enum class Role {
    Skip,
    Transparent,
    Block,
    Heading,
    Strong,
    Emphasis,
    Strike,
    Code,
    Link,
    Image,
    LineBreak,
    Rule,
    Preformatted,
    List,
    ListItem,
    Quote,
    Cell,
};

Role role_of(GumboNode const* node)
{
    switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
        return Role::Skip;
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
        return Role::Block;
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
        return Role::Heading;
    case GUMBO_TAG_B:
    case GUMBO_TAG_STRONG:
        return Role::Strong;
    case GUMBO_TAG_I:
    case GUMBO_TAG_EM:
        return Role::Emphasis;
    case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_DEL:
        return Role::Strike;
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_TT:
        return Role::Code;
    case GUMBO_TAG_A:
        return Role::Link;
    case GUMBO_TAG_IMG:
        return Role::Image;
    case GUMBO_TAG_BR:
        return Role::LineBreak;
    case GUMBO_TAG_HR:
        return Role::Rule;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
        return Role::Preformatted;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
        return Role::List;
    case GUMBO_TAG_LI:
        return Role::ListItem;
    case GUMBO_TAG_BLOCKQUOTE:
        return Role::Quote;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return Role::Cell;
    default:
        return Role::Transparent;
    }
}

bool is_block_role(Role role)
{
    switch (role) {
    case Role::Block:
    case Role::Heading:
    case Role::Rule:
    case Role::Preformatted:
    case Role::List:
    case Role::ListItem:
    case Role::Quote:
        return true;
    default:
        return false;
    }
}

bool is_element(GumboNode const* node)
{
    return node->type == GUMBO_NODE_ELEMENT;
}

GumboVector const& children_of(GumboNode const* node)
{
    return node->v.element.children;
}

std::optional<std::string_view> attribute_value(GumboNode const* node, char const* name)
{
    GumboAttribute const* attribute = gumbo_get_attribute(&node->v.element.attributes, name);
    if (!attribute)
        return std::nullopt;
    return std::string_view(attribute->value);
}

bool is_list(GumboNode const* node)
{
    return is_element(node) && role_of(node) == Role::List;
}

// Nodes that show nothing, so they do not part a sub-list from the item
// before it: white space between tags, and comments.
bool is_inert(GumboNode const* node)
{
    return node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_COMMENT;
}

bool is_css_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim_css_space(std::string_view text)
{
    while (!text.empty() && is_css_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_css_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether the element's style sets `property` to "true", as Evernote writes
// its checklists ("--en-todo:true;"); blanks around the parts and the last
// ';' are optional, and a later declaration of the property wins.
bool style_sets_true(GumboNode const* node, std::string_view property)
{
    auto style = attribute_value(node, "style");
    if (!style)
        return false;
    bool set = false;
    while (!style->empty()) {
        std::size_t const end = std::min(style->find(';'), style->size());
        std::string_view const declaration = style->substr(0, end);
        style->remove_prefix(std::min(end + 1, style->size()));
        std::size_t const colon = declaration.find(':');
        if (colon != std::string_view::npos && trim_css_space(declaration.substr(0, colon)) == property)
            set = trim_css_space(declaration.substr(colon + 1)) == "true";
    }
    return set;
}

// Elements with a block-level element somewhere below them. Computed once,
// bottom-up, without recursion: gumbo trees can be very deep.
std::unordered_set<GumboNode const*> elements_holding_blocks(GumboNode const* root)
{
    std::unordered_set<GumboNode const*> holding;
    struct Frame {
        GumboNode const* node;
        unsigned next_child;
    };
    std::vector<Frame> stack { { root, 0 } };
    while (!stack.empty()) {
        Frame& frame = stack.back();
        GumboVector const& children = children_of(frame.node);
        if (frame.next_child < children.length) {
            auto const* child = static_cast<GumboNode const*>(children.data[frame.next_child++]);
            if (is_element(child))
                stack.push_back({ child, 0 });
            continue;
        }
        GumboNode const* done = frame.node;
        stack.pop_back();
        if (!stack.empty() && (holding.contains(done) || is_block_role(role_of(done))))
            holding.insert(stack.back().node);
    }
    return holding;
}

// The text of a subtree, <br> as a line feed (for <pre>).
std::string text_content(GumboNode const* root, detail::TextStandIns const& stand_ins)
{
    std::string text;
    std::vector<GumboNode const*> stack { root };
    while (!stack.empty()) {
        GumboNode const* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            text += node->v.text.text;
            continue;
        }
        if (!is_element(node))
            continue;
        if (node->v.element.tag == GUMBO_TAG_BR) {
            text += '\n';
            continue;
        }
        GumboVector const& children = children_of(node);
        for (unsigned i = children.length; i > 0; --i)
            stack.push_back(static_cast<GumboNode const*>(children.data[i - 1]));
    }
    std::string restored;
    std::string_view const whole = detail::restore_text(text, stand_ins, restored);
    return whole.data() == text.data() ? text : std::string(whole);
}

std::size_t heading_level(GumboNode const* node)
{
    switch (node->v.element.tag) {
    case GUMBO_TAG_H1:
        return 1;
    case GUMBO_TAG_H2:
        return 2;
    case GUMBO_TAG_H3:
        return 3;
    case GUMBO_TAG_H4:
        return 4;
    case GUMBO_TAG_H5:
        return 5;
    default:
        return 6;
    }
}

bool has_earlier_element_sibling(GumboNode const* node)
{
    if (!node->parent)
        return false;
    GumboVector const& siblings = node->parent->v.element.children;
    for (std::size_t i = node->index_within_parent; i > 0; --i) {
        if (is_element(static_cast<GumboNode const*>(siblings.data[i - 1])))
            return true;
    }
    return false;
}

// Inline code: white space collapses as in the browser, and the fence is one
// backtick longer than the longest run inside.
std::string code_span(std::string_view raw_code)
{
    std::string code;
    bool in_space = false;
    for (char const c : raw_code) {
        bool const space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if (space) {
            in_space = true;
            continue;
        }
        if (in_space && !code.empty())
            code += ' ';
        in_space = false;
        code += c;
    }
    std::size_t longest_run = 0;
    std::size_t run = 0;
    for (char const c : code) {
        run = c == '`' ? run + 1 : 0;
        longest_run = std::max(longest_run, run);
    }
    std::string const fence(longest_run + 1, '`');
    bool const pad = code.starts_with('`') || code.ends_with('`');
    return fence + (pad ? " " : "") + std::string(code) + (pad ? " " : "") + fence;
}

std::string image_markdown(GumboNode const* node)
{
    auto const source = attribute_value(node, "src");
    if (!source || source->empty())
        return {};
    std::string alt;
    if (auto const value = attribute_value(node, "alt")) {
        MarkdownWriter writer(WriterMode::Inline, true);
        writer.text(*value);
        alt = writer.take();
    }
    return "![" + alt + "](" + detail::markdown_destination(*source) + ")";
}

class Converter {
public:
    Converter(GumboNode const* root, detail::TextStandIns const& stand_ins)
        : m_root(root)
        , m_stand_ins(stand_ins)
        , m_holding_blocks(elements_holding_blocks(root))
    {
        m_writers.push_back(std::make_unique<MarkdownWriter>(WriterMode::Block));
    }

    std::string run()
    {
        enter(m_root);
        while (!m_stack.empty()) {
            Frame& frame = m_stack.back();
            if (GumboNode const* child = next_node(frame)) {
                enter(child);
                continue;
            }
            Frame finished = std::move(m_stack.back());
            m_stack.pop_back();
            leave(finished);
        }
        if (m_todo)
            close_todo();
        return m_writers.front()->take();
    }

private:
    enum class Exit { None, Block, Capture, ListItem, Quote, List, Cell };

    struct Frame {
        GumboNode const* node;
        unsigned next_child = 0;
        Exit exit = Exit::None;
        Role role = Role::Transparent;
        std::string link_target;
        // A list item: the lists written after it in its list belong to it;
        // the index of the next sibling to look at.
        bool takes_following_lists = false;
        unsigned next_sibling = 0;
        // A list: whether the lists among its next children belong to an
        // item before them.
        bool after_item = false;
    };

    struct ListState {
        bool ordered;
        long next_number;
        bool checklist;
    };

    MarkdownWriter& writer() { return *m_writers.back(); }

    // The next node to walk inside the frame's element, or null when done.
    // Exporters write a sub-list as a direct child of its list, after the
    // item it belongs to ("<ul><li>A</li><ul>...</ul><li>B</li></ul>"), and
    // browsers show it inside that item: so an item also walks the lists
    // that follow it, and its list passes over them. A list with no item
    // before it walks as an item of its own.
    GumboNode const* next_node(Frame& frame)
    {
        GumboVector const& children = children_of(frame.node);
        while (frame.next_child < children.length) {
            auto const* child = static_cast<GumboNode const*>(children.data[frame.next_child++]);
            if (frame.role == Role::List) {
                if (is_list(child)) {
                    if (frame.after_item)
                        continue;
                    frame.after_item = true; // its own item takes the lists after it
                } else if (!is_inert(child)) {
                    frame.after_item = is_element(child) && child->v.element.tag == GUMBO_TAG_LI;
                }
            }
            return child;
        }
        if (!frame.takes_following_lists)
            return nullptr;
        GumboVector const& siblings = children_of(frame.node->parent);
        while (frame.next_sibling < siblings.length) {
            auto const* sibling = static_cast<GumboNode const*>(siblings.data[frame.next_sibling++]);
            if (is_list(sibling))
                return sibling;
            if (!is_inert(sibling))
                break;
        }
        frame.takes_following_lists = false;
        return nullptr;
    }

    void descend(GumboNode const* node, Exit exit, Role role, std::string link_target = {})
    {
        m_stack.push_back(Frame { node, 0, exit, role, std::move(link_target) });
    }

    void begin_capture(bool escape_all_brackets)
    {
        bool const inherited = writer().escapes_all_brackets();
        m_writers.push_back(std::make_unique<MarkdownWriter>(WriterMode::Inline, escape_all_brackets || inherited));
    }

    bool can_capture(Role role, GumboNode const* node) const
    {
        if (m_writers.size() > max_inline_markup_depth)
            return false;
        // The same markup inside itself adds nothing but noise.
        for (auto const& frame : m_stack) {
            if (frame.exit == Exit::Capture && frame.role == role)
                return false;
        }
        // Emphasis around paragraphs cannot be written in Markdown: the
        // paragraphs win. Links and headings flatten their content instead.
        if (role != Role::Link && role != Role::Heading && m_holding_blocks.contains(node))
            return false;
        return true;
    }

    void enter(GumboNode const* node)
    {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            writer().text(detail::restore_text(node->v.text.text, m_stand_ins, m_scratch));
            return;
        case GUMBO_NODE_ELEMENT:
            break;
        default:
            return;
        }

        if (node->v.element.tag == GUMBO_TAG_INPUT) {
            if (auto const box = attribute_value(node, todo_box_attribute_name)) {
                enter_todo(*box == "checked");
                return;
            }
        }
        Role const role = role_of(node);
        // A block beside the item's text ends the item: it holds one line.
        if (m_todo && is_block_role(role) && innermost_block() == m_todo->owner)
            close_todo();
        switch (role) {
        case Role::Skip:
            return;
        case Role::Transparent:
            descend(node, Exit::None, role);
            return;
        case Role::Block:
            writer().separate(Separation::Blank);
            descend(node, Exit::Block, role);
            return;
        case Role::Heading:
        case Role::Strong:
        case Role::Emphasis:
        case Role::Strike:
        case Role::Code:
            if (role == Role::Heading)
                writer().separate(Separation::Blank);
            if (!can_capture(role, node)) {
                descend(node, role == Role::Heading ? Exit::Block : Exit::None, role);
                return;
            }
            begin_capture(false);
            descend(node, Exit::Capture, role);
            return;
        case Role::Link: {
            auto const target = attribute_value(node, "href");
            if (!target || !can_capture(role, node)) {
                descend(node, Exit::None, role);
                return;
            }
            begin_capture(true);
            descend(node, Exit::Capture, role, std::string(*target));
            return;
        }
        case Role::Image:
            writer().markup(image_markdown(node));
            return;
        case Role::LineBreak:
            // A line break ends the checklist item its line holds.
            if (m_todo && innermost_block() == m_todo->owner) {
                close_todo();
                return;
            }
            writer().line_break();
            return;
        case Role::Rule:
            writer().separate(Separation::Blank);
            writer().markup("---");
            writer().separate(Separation::Blank);
            return;
        case Role::Preformatted:
            writer().code_block(text_content(node, m_stand_ins));
            return;
        case Role::List:
            if (!m_stack.empty() && m_stack.back().role == Role::List) {
                enter_list_item(node);
                return;
            }
            // A list inside an item follows the item's text on the next line,
            // whatever block came before it.
            if (writer().in_list_item())
                writer().set_separation(Separation::Line);
            else
                writer().separate(Separation::Blank);
            m_lists.push_back(ListState {
                .ordered = node->v.element.tag == GUMBO_TAG_OL,
                .next_number = list_start(node),
                .checklist = style_sets_true(node, "--en-todo"),
            });
            descend(node, Exit::List, role);
            return;
        case Role::ListItem:
            enter_list_item(node);
            return;
        case Role::Quote:
            writer().separate(Separation::Blank);
            if (m_nesting < max_block_nesting) {
                ++m_nesting;
                writer().push_prefix("> ", "> ");
                descend(node, Exit::Quote, role);
            } else {
                descend(node, Exit::Block, role);
            }
            return;
        case Role::Cell:
            if (has_earlier_element_sibling(node)) {
                writer().space();
                writer().markup("|");
            }
            writer().space();
            descend(node, Exit::Cell, role);
            return;
        }
    }

    static long list_start(GumboNode const* node)
    {
        auto const start = attribute_value(node, "start");
        if (!start)
            return 1;
        long value = 0;
        for (char const c : *start) {
            if (c < '0' || c > '9' || value > 1'000'000)
                return 1;
            value = value * 10 + (c - '0');
        }
        return start->empty() ? 1 : value;
    }

    // An li, or a list standing directly in a list with no item before it,
    // which becomes the content of an item of its own.
    void enter_list_item(GumboNode const* node)
    {
        bool const is_li = node->v.element.tag == GUMBO_TAG_LI;
        Frame item { node, 0, Exit::ListItem, Role::ListItem };
        if (!is_li) {
            item.next_child = children_of(node).length;
            item.takes_following_lists = true;
            item.next_sibling = static_cast<unsigned>(node->index_within_parent);
        } else if (node->parent && is_list(node->parent)) {
            item.takes_following_lists = true;
            item.next_sibling = static_cast<unsigned>(node->index_within_parent) + 1;
        }

        writer().separate(Separation::Line);
        if (m_lists.empty() || m_nesting >= max_block_nesting) {
            item.exit = Exit::Block;
            m_stack.push_back(std::move(item));
            return;
        }
        ListState& list = m_lists.back();
        std::string marker = list.ordered ? std::to_string(list.next_number++) + ". " : "- ";
        std::string indent(marker.size(), ' ');
        // The same marks as the en-todo check boxes, so a checklist reads
        // alike whichever form the exporter wrote.
        if (list.checklist && is_li)
            marker += style_sets_true(node, "--en-checked") ? "[x] " : "[ ] ";
        ++m_nesting;
        writer().push_prefix(std::move(marker), std::move(indent));
        m_stack.push_back(std::move(item));
    }

    // The index in m_stack of the innermost frame that lays out a block.
    std::size_t innermost_block() const
    {
        for (std::size_t i = m_stack.size(); i > 0; --i) {
            Exit const exit = m_stack[i - 1].exit;
            if (exit != Exit::None && exit != Exit::Capture)
                return i - 1;
        }
        return m_stack.size();
    }

    // An en-todo check box. At the start of a block or line it opens a
    // checklist item that runs to the end of that block or line, or to the
    // next block beside it (the shapes
    // exporters write: "<div><en-todo/>text</div>", or boxes and line breaks
    // in a row); as the first thing in a list item it marks that item; in
    // any other place it stays the text it always was.
    void enter_todo(bool checked)
    {
        std::string_view const text = checked ? detail::todo_checked_text : detail::todo_open_text;
        MarkdownWriter& out = writer();
        if (!m_todo && item_starts_under_markup()) {
            // Before the markup, which stays on the item's text: a bold
            // first word must not make the box bold text.
            mark_item(*m_writers.front(), text);
            return;
        }
        if (!m_todo && m_writers.size() == 1 && out.starts_list_item()) {
            mark_item(out, text);
            return;
        }
        if (m_writers.size() != 1 || m_todo || out.starts_list_item() || !out.at_line_start()) {
            out.text(text);
            return;
        }
        // Items of one checklist follow each other on plain lines, but only
        // when nothing was written between them.
        if (m_todo_run_end == out.size() || out.pending_separation() == Separation::HardBreak)
            out.set_separation(Separation::Line);
        out.push_prefix(std::string(checked ? "- [x] " : "- [ ] "), "  ");
        m_todo = OpenTodo { .owner = innermost_block(), .written_before = out.size() };
    }

    // Whether the list item being written has nothing yet but the inline
    // markup now open (emphasis, a link; no heading), none of it written.
    bool item_starts_under_markup() const
    {
        if (m_writers.size() < 2 || !m_writers.front()->starts_list_item())
            return false;
        for (std::size_t i = 1; i < m_writers.size(); ++i) {
            if (!m_writers[i]->empty())
                return false;
        }
        for (auto const& frame : m_stack) {
            if (frame.exit == Exit::Capture && frame.role == Role::Heading)
                return false;
        }
        return true;
    }

    // The check box of the innermost list item, written first in it.
    void mark_item(MarkdownWriter& out, std::string_view box)
    {
        out.text(box);
        for (std::size_t i = m_stack.size(); i > 0; --i) {
            if (m_stack[i - 1].exit == Exit::ListItem) {
                m_item_box = ItemBox { .item = i - 1, .written = out.size() };
                return;
            }
        }
    }

    void close_todo()
    {
        MarkdownWriter& out = writer();
        if (out.size() == m_todo->written_before)
            out.markup(empty_item_text);
        out.pop_prefix();
        // Whatever follows that is not another item stands apart from the list.
        out.separate(Separation::Blank);
        m_todo_run_end = out.size();
        m_todo.reset();
    }

    void leave(Frame const& frame)
    {
        if (m_todo && m_stack.size() == m_todo->owner)
            close_todo();
        switch (frame.exit) {
        case Exit::None:
            return;
        case Exit::Block:
            writer().separate(Separation::Blank);
            return;
        case Exit::ListItem:
            // A box with nothing after it is no checklist item.
            if (m_item_box && m_item_box->item == m_stack.size()) {
                if (writer().size() == m_item_box->written)
                    writer().markup(empty_item_text);
                m_item_box.reset();
            }
            writer().pop_prefix();
            --m_nesting;
            return;
        case Exit::Quote:
            writer().pop_prefix();
            --m_nesting;
            writer().separate(Separation::Blank);
            return;
        case Exit::List:
            m_lists.pop_back();
            writer().separate(writer().in_list_item() ? Separation::Line : Separation::Blank);
            return;
        case Exit::Capture:
            finish_capture(frame);
            return;
        case Exit::Cell:
            writer().space();
            return;
        }
    }

    void finish_capture(Frame const& frame)
    {
        std::unique_ptr<MarkdownWriter> captured = std::move(m_writers.back());
        m_writers.pop_back();
        bool const leading_space = captured->had_leading_space();
        bool const trailing_space = captured->has_trailing_space();
        std::string const inner = captured->take();

        if (frame.role == Role::Heading) {
            if (!inner.empty()) {
                writer().markup(std::string(heading_level(frame.node), '#') + " " + inner);
            }
            writer().separate(Separation::Blank);
            return;
        }

        if (leading_space)
            writer().space();
        switch (frame.role) {
        case Role::Strong:
            if (!inner.empty())
                writer().markup("**" + inner + "**");
            break;
        case Role::Emphasis:
            if (!inner.empty())
                writer().markup("*" + inner + "*");
            break;
        case Role::Strike:
            if (!inner.empty())
                writer().markup("~~" + inner + "~~");
            break;
        case Role::Code:
            if (!inner.empty())
                writer().markup(code_span(text_content(frame.node, m_stand_ins)));
            break;
        case Role::Link:
            writer().markup("[" + inner + "](" + detail::markdown_destination(frame.link_target) + ")");
            break;
        default:
            writer().markup(inner);
            break;
        }
        if (trailing_space)
            writer().space();
    }

    GumboNode const* m_root;
    detail::TextStandIns const& m_stand_ins;
    std::string m_scratch;
    std::unordered_set<GumboNode const*> m_holding_blocks;
    std::vector<std::unique_ptr<MarkdownWriter>> m_writers;
    std::vector<Frame> m_stack;
    std::vector<ListState> m_lists;
    std::size_t m_nesting = 0;

    struct OpenTodo {
        std::size_t owner;          // index in m_stack of the block it ends with
        std::size_t written_before; // output size when it opened
    };
    std::optional<OpenTodo> m_todo;
    // Output size when the last checklist item closed.
    std::size_t m_todo_run_end = static_cast<std::size_t>(-1);

    struct ItemBox {
        std::size_t item;    // index in m_stack of the list item it marks
        std::size_t written; // output size right after it
    };
    std::optional<ItemBox> m_item_box;
};

} // namespace

std::string html_to_markdown(std::string_view html)
{
    return detail::bounded_html_to_markdown(detail::guard_parser_input(html));
}

std::string detail::bounded_html_to_markdown(std::string_view html)
{
    if (html.size() > max_parser_input) {
        // Beyond what the parser can address: keep the words at least.
        MarkdownWriter writer(WriterMode::Block);
        writer.text(html);
        return writer.take();
    }
    detail::TextStandIns const stand_ins = detail::stand_in_for_text(html);
    ParsedHtml const parsed(stand_ins.runs.empty() ? html : std::string_view(stand_ins.parser_input));
    return Converter(parsed.root(), stand_ins).run();
}

} // namespace velmora::enex
