// `lunvar-publish news`: news.json checked and shown as the launcher's news panel will show it.
// The page renders CommonMark without extensions and shows raw HTML as text; the reference
// parser (cmark) reads the text here with the same rules.
#include <cmark.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "link_schemes.hpp"
#include "platform/files.hpp"
#include "publish.hpp"
#include "text/text.hpp"

namespace lunvar::publish {

namespace {

namespace fs = std::filesystem;

// Wraps a Markdown text in news.json and prints a plain-text picture of what the launcher's panel
// will show, with warnings for what will not appear as written. publish_news writes the file and
// passes it to verify_news, which also serves --check on an existing one. verify_news checks the
// JSON, parses its content with cmark and lets Preview walk the tree, filling text and notes. A
// unique_ptr with this deleter owns the tree; freeing the root frees its children too, so it must
// outlive the walk, while Preview keeps its own copies of the strings.
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// The page's link filter: a URL without a scheme, or with one of these, passes; others empty.
bool url_passes(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return true;
    const auto first_stop = url.find_first_of("/?#");
    // A colon after the first /, ? or # belongs to the path, query or fragment and ends no scheme:
    // docs/a:b has / at 4 and : at 6, so it passes.
    if (first_stop != std::string_view::npos && first_stop < colon) return true;
    // Schemes ignore case, so HTTPS is looked up as https. Entries of kLinkSchemes must therefore
    // be in lower case to match.
    const std::string scheme = text::ascii_lower(url.substr(0, colon));
    return std::ranges::find(kLinkSchemes, scheme) != std::ranges::end(kLinkSchemes);
}

// Makes the same test for a missing scheme as url_passes, but without consulting the list:
// img/a.png is relative, and a URL starting with https: is not.
bool is_relative(std::string_view url) {
    const auto colon = url.find(':');
    const auto first_stop = url.find_first_of("/?#");
    return colon == std::string_view::npos || (first_stop != std::string_view::npos && first_stop < colon);
}

// Walks the tree recursively and appends to text in document order, collecting warnings in notes
// on the way. block handles block nodes and passes their content on to inline_node through
// inline_children. Nothing is reset, so one Preview serves one document.
struct Preview {
    std::string text;
    std::vector<std::string> notes;
    // Counts the lists around the current node. Above zero, paragraphs leave out their blank line,
    // so that list items stay close together.
    int list_depth = 0;

    void inline_children(cmark_node* node) {
        for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) inline_node(c);
    }

    void inline_node(cmark_node* node) {
        // cmark gives a null pointer for node types that carry no literal text, hence the
        // fallbacks to an empty string below.
        const char* literal = cmark_node_get_literal(node);
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
                text += literal ? literal : "";
                break;
            case CMARK_NODE_SOFTBREAK:
                // A plain newline in the source is a soft break, so a paragraph wrapped over
                // several source lines is previewed as one.
                text += ' ';
                break;
            case CMARK_NODE_LINEBREAK:
                text += '\n';
                break;
            case CMARK_NODE_CODE:
                text += std::string("`") + (literal ? literal : "") + "`";
                break;
            case CMARK_NODE_HTML_INLINE:
                text += literal ? literal : "";
                // An opening and a closing tag are separate nodes, so one pair around a word gives
                // two notes.
                notes.emplace_back(std::string("HTML aparece como texto: ") + (literal ? literal : ""));
                break;
            case CMARK_NODE_EMPH:
                text += '_';
                inline_children(node);
                text += '_';
                break;
            case CMARK_NODE_STRONG:
                text += "**";
                inline_children(node);
                text += "**";
                break;
            case CMARK_NODE_LINK: {
                const std::string url = cmark_node_get_url(node) ? cmark_node_get_url(node) : "";
                inline_children(node);
                // Link text guia with the target docs/a is shown as guia followed by the target in
                // angle brackets. A refused target leaves the brackets empty, and the note keeps
                // the URL so the operator can find it.
                if (url_passes(url)) {
                    text += " <" + url + ">";
                } else {
                    text += " <>";
                    notes.push_back("link sem destino (esquema não permitido): " + url);
                }
                break;
            }
            case CMARK_NODE_IMAGE: {
                const std::string url = cmark_node_get_url(node) ? cmark_node_get_url(node) : "";
                text += "[imagem: ";
                inline_children(node);
                text += "]";
                // Stricter than for links: an image whose URL has a scheme gets the note even if
                // that scheme is on the link list.
                if (!url_passes(url) || !is_relative(url)) {
                    notes.push_back("imagem não exibida (só imagens do próprio launcher aparecem): " + url);
                }
                break;
            }
            default:
                // Inline types not named above still show the text of their children instead of
                // dropping it.
                inline_children(node);
                break;
        }
    }

    void line(const std::string& prefix, cmark_node* node) {
        text += prefix;
        inline_children(node);
        text += '\n';
    }

    // indent opens the block's first line and is built up by the enclosing blocks: a paragraph in
    // a quote within a quote starts with "> > ".
    void block(cmark_node* node, const std::string& indent) {
        const char* literal = cmark_node_get_literal(node);
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_DOCUMENT:
                for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) block(c, indent);
                break;
            case CMARK_NODE_HEADING:
                line(indent + std::string(static_cast<std::size_t>(cmark_node_get_heading_level(node)), '#') + " ",
                     node);
                text += '\n';
                break;
            case CMARK_NODE_PARAGRAPH: {
                text += indent;
                // Taken after the indent, so the two searches below look at what this paragraph
                // added and not at earlier blocks, whose notes would otherwise repeat.
                const std::size_t start = text.size();
                inline_children(node);
                if (text.find('|', start) != std::string::npos)
                    notes.emplace_back("tabelas com | não são reconhecidas: aparecem como texto");
                if (text.find("~~", start) != std::string::npos)
                    notes.emplace_back("~~riscado~~ não é reconhecido: aparece como texto");
                text += "\n";
                if (list_depth == 0) text += '\n';
                break;
            }
            case CMARK_NODE_BLOCK_QUOTE:
                for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) block(c, indent + "> ");
                break;
            case CMARK_NODE_LIST: {
                ++list_depth;
                // Numbering begins where the source does: a list starting at 3 gives "3. " and
                // then "4. ". A bullet list does not use the value.
                int number = cmark_node_get_list_start(node);
                const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
                for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
                    const std::string marker = ordered ? std::to_string(number++) + ". " : "• ";
                    bool first = true;
                    // Just the first child of an item carries the marker; after "3. " the later
                    // ones get three spaces. Items are unpacked in this loop because block has no
                    // case for an item node and would drop its content.
                    for (cmark_node* c = cmark_node_first_child(item); c; c = cmark_node_next(c)) {
                        block(c, first ? indent + marker : indent + std::string(marker.size(), ' '));
                        first = false;
                    }
                }
                --list_depth;
                // The blank line that paragraphs inside the list left out is added once, after the
                // outermost list.
                if (list_depth == 0) text += '\n';
                break;
            }
            case CMARK_NODE_CODE_BLOCK: {
                const std::string code = literal ? literal : "";
                std::size_t from = 0;
                // Splits the code into lines so that each one gets the indent. For "a", newline,
                // "b", newline, from goes through 0, 2 and 4, which gives two lines and no empty
                // third. A last line without a newline has end at npos; substr cuts the length to
                // what is left, and the break ends the loop.
                while (from < code.size()) {
                    const auto end = code.find('\n', from);
                    text += indent + "    " + code.substr(from, end - from) + "\n";
                    if (end == std::string::npos) break;
                    from = end + 1;
                }
                text += '\n';
                break;
            }
            case CMARK_NODE_HTML_BLOCK:
                text += indent + (literal ? literal : "");
                notes.emplace_back("bloco HTML aparece como texto");
                break;
            case CMARK_NODE_THEMATIC_BREAK:
                text += indent + "────────\n\n";
                break;
            default:
                break;
        }
    }
};

}  // namespace

// Warnings do not change the result: a file with notes still succeeds. Failure is kept for a file
// that cannot be read or parsed, or that has the wrong shape.
Outcome verify_news(const fs::path& news_json, bool show) {
    std::cout << "news.json\n";
    auto document = read_json(news_json);
    if (!document)
        return std::unexpected(document.error() + " (o painel mostraria \"Não foi possível carregar as novidades.\")");
    // null is valid JSON, so read_json lets it through; it is caught before the shape test to get
    // its own message.
    if (document->is_null()) return std::unexpected("news.json é null (o painel mostraria a falha)");
    // The object test comes first because the lookup by key needs an object. Members other than
    // content are accepted and ignored.
    if (!document->is_object() || !document->contains("content") || !(*document)["content"].is_string()) {
        return std::unexpected("news.json precisa de um objeto com `content` em texto (o painel ficaria vazio)");
    }
    const std::string content = (*document)["content"];
    std::unique_ptr<cmark_node, NodeDeleter> root(
        cmark_parse_document(content.data(), content.size(), CMARK_OPT_DEFAULT));
    if (!root) return std::unexpected("o texto não pôde ser lido como CommonMark");
    Preview preview;
    preview.block(root.get(), "");
    std::cout << "  " << content.size() << " bytes de Markdown\n";
    for (const auto& note : preview.notes) std::cout << "  aviso: " << note << "\n";
    if (show) std::cout << "---- o launcher vai mostrar ----\n" << preview.text << "--------------------------------\n";
    return {};
}

Outcome publish_news(const Options& options) {
    // --check takes precedence: with it, --markdown and --out are not looked at and nothing is
    // written.
    if (const auto check = options.get("check")) return verify_news(*check, true);
    const auto markdown = options.get("markdown");
    const auto out = options.get("out");
    if (!markdown || !out) return std::unexpected("news precisa de --markdown e --out, ou de --check");
    auto text = platform::read_whole_file(*markdown);
    if (!text) return std::unexpected("'" + *markdown + "': " + text.error());
    Json document = Json::parse("{}");
    document["content"] = *text;
    const fs::path dir = *out;
    if (auto made = platform::create_folders(dir); !made)
        return std::unexpected("pasta '" + dir.string() + "': " + made.error());
    std::string dumped;
    // The JSON library checks UTF-8 when it dumps, not when the string is stored, and throws on an
    // invalid byte. Dumping into memory first makes such input fail before the existing news.json
    // is touched.
    try {
        dumped = document.dump(2) + "\n";
    } catch (const Json::exception&) {
        return std::unexpected("'" + *markdown + "' não é UTF-8 válido");
    }
    if (auto written = publish_file(dir / "news.json", dumped); !written) {
        return std::unexpected("news.json: " + written.error());
    }
    std::cout << "escrito " << (dir / "news.json").string() << "\n";
    // Reads the written file back instead of reusing the text in memory, so the preview shows what
    // is really on disk.
    return verify_news(dir / "news.json", true);
}

}  // namespace lunvar::publish
