// The page cycle over a real session table, navigator and registry: request
// decoding (form, query, AJAX, multipart, spooled bodies), sessions from
// JXSID and USER/PWD, page changes, request fields, the post cookie, and
// the page, forward, redirection and AJAX replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

// Joins the entries into one block in which a zero byte ends each entry and one more ends the
// list: {"A=1", "B=2"} gives "A=1\0B=2\0\0", 9 bytes. An empty list gives a single zero byte. The
// result has zero bytes inside, so callers must pass data() with size() and never measure it as a
// C string.
std::string env_block(const std::vector<std::string> &entries)
{
    std::string block;
    for (const std::string &e : entries) {
        block += e;
        block += '\0';
    }
    block += '\0';
    return block;
}

// Global because the post callback is a plain function with no fixture to write to. SetUp clears
// it, so the posts of one test do not show up in the next.
std::vector<std::string> posted; // what the probe widget received

void probe_post(visual_object *, const char *text)
{
    posted.emplace_back(text);
}

// The literal PROBE is the marker the tests search for in a reply to tell whether the page's
// widgets were drawn.
html_object *probe_render(visual_object *)
{
    return html_new(nullptr, nullptr, "PROBE", HTML_NO_END);
}

// Runs as the build callback of the pages open_navigator adds, so "top", "a" and "b" all get a
// widget with the same id. That id is the field name a request uses to reach probe_post, as in
// "probe=1".
void build_probe(navigator_page *, visual_registry *registry)
{
    visual_registry_add(registry,
                        visual_object_new("probe", registry, nullptr, nullptr, probe_post, probe_render));
}

// Adapter for nl_create_navigator, which takes its destroy callback with an untyped pointer.
void destroy_navigator(void *navigator)
{
    navigator_free(static_cast<navigator_object *>(navigator));
}

// Plays the page cycle without a server. Each decode replaces state, as each request gets its own,
// while session and navigator stay the same across requests so that later ones can find them
// again.
class PageCycle : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The managers are globals that the code under test reads, so they are set up anew for
        // each test. The session manager also gets a pointer to the user manager.
        posted.clear();
        web_sessions = session_manager_new();
        users_path = testing::TempDir() + "nl_users.xml";
        web_users = user_manager_new(users_path.c_str());
        web_sessions->users = web_users;
        user_set_password(user_manager_add(web_users, "ann", "Ann"), "pw");
    }
    void TearDown() override
    {
        // The state goes first because it points to a session, then the sessions, whose manager
        // points to the users, then the users. A test that never decodes leaves state null here,
        // so nl_free has to accept null.
        nl_free(state);
        session_manager_free(web_sessions);
        web_sessions = nullptr;
        user_manager_free(web_users);
        web_users = nullptr;
        std::remove(users_path.c_str());
    }

    // Decodes a request as the dialog's first module does.
    int decode(const char *query, const std::string &body, const std::vector<std::string> &env,
               int in_file = 0)
    {
        // Freeing the state before also deletes the spooled file it owns. A test that reuses a
        // path must therefore free the old state before it writes the file, or this call would
        // remove the new file.
        nl_free(state);
        state = nl_new("contact");
        std::string block = env_block(env);
        unsigned char *buffer = nullptr;
        // The environment block's length is passed in 16 bits, so the block must stay below 65536
        // bytes. With in_file set, the body is not the content but the path of a file that holds
        // it, ended by a zero byte.
        std::size_t size = encode_wsx_reqbin(&buffer, "/contact", query, "", "/contact",
                                             static_cast<std::uint32_t>(body.size()), body.data(),
                                             static_cast<std::uint16_t>(block.size()), block.data(), 0,
                                             nullptr, static_cast<std::uint16_t>(in_file));
        // Event and thread live only for this call and the buffer is freed right after it, so
        // whatever the tests read from state later must not point into the request.
        smt_event event{};
        event.body = buffer;
        event.body_size = static_cast<std::uint32_t>(size);
        smt_thread thread{};
        thread.event = &event;
        int result = nl_decode_request(state, &thread);
        jx_free(buffer);
        return result;
    }

    // A logged-in session with a navigator showing "top".
    void open_navigator()
    {
        // Needs a decoded request without JXSID: 2 means that none was given, and for the
        // navigator that the session has none yet. A failed ASSERT leaves only this helper, not
        // the test, and session and navigator then stay null.
        ASSERT_EQ(nl_find_session(state), 2);
        nl_new_session(state);
        ASSERT_EQ(nl_find_navigator(state), 2);
        nl_create_navigator(state, destroy_navigator);
        for (const char *name : {"top", "a", "b"})
            navigator_add_page(state->navigator,
                               navigator_page_new(name, name, "base", nullptr, build_probe, 0));
        // No request is dispatched here that would commit the jump, so the helper commits it
        // itself.
        navigator_goto(state->navigator, "top", 0);
        navigator_commit(state->navigator);
        session = state->session;
        navigator = state->navigator;
    }

    // The next request of the same session.
    int next(const std::string &body, std::vector<std::string> env = {})
    {
        // The session travels in the query, which leaves the body free for the fields under test.
        // The vector is a copy, so the caller's entries are not touched.
        env.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
        std::string query = std::string("JXSID=") + session->id;
        // -1 stands apart from the results of nl_find_navigator seen in these tests: 0 for a page
        // request with a navigator, 1 for AJAX and 2 for no navigator.
        if (!decode(query.c_str(), body, env))
            return -1;
        EXPECT_EQ(nl_find_session(state), 0);
        return nl_find_navigator(state);
    }

    // A missing field gives "(none)", so it can be told from a field that is present but empty.
    std::string field(const char *name)
    {
        const char *value = jx_strtab_get(state->fields, name);
        return value ? value : "(none)";
    }

    // Runs one page request from the posted fields to the reply text. It needs the session and
    // navigator already found, by open_navigator or next.
    std::string full_page()
    {
        nl_return_page(state);
        nl_check_cur_page(state);
        nl_apply_request(state);
        nl_dispatch_post(state);
        // Looked up only after the dispatch, because a jump in the request changes the current
        // page there.
        navigator_page *page = navigator_find(navigator, navigator_current(navigator));
        // The calls below are made even when this one serves a forward page;
        // ForwardPageIsServedOnceAndEscapesItsTarget checks that the widgets then stay out of the
        // reply.
        nl_forward(state, page);
        nl_html(state);
        nl_head(state, page->title, page->parent, nullptr);
        nl_body(state);
        nl_main_form(state, page->name);
        nl_ajax_script(state);
        safestring *text = safestring_new(4096, 4096);
        nl_reply_headers(state, text);
        std::string out = safestring_cstr(text);
        safestring_free(text);
        return out;
    }

    std::string cookie_of(const std::string &page)
    {
        // 26 is the length of the text searched for, so the value starts at at + 26 and runs to
        // the next quote: value="42" gives "42". The page must contain the field.
        std::size_t at = page.find("name=\"post_cookie\" value=\"");
        return page.substr(at + 26, page.find('"', at + 26) - at - 26);
    }

    std::string users_path;
    // Owned by the fixture. A test that frees it early sets it to null, since decode and TearDown
    // free it again.
    nl_state *state = nullptr;
    // Set by open_navigator. TearDown does not free session or navigator by themselves; it only
    // frees the session manager.
    session_object *session = nullptr;
    navigator_object *navigator = nullptr;
};

TEST_F(PageCycle, FormBodyQueryAndPercentDecoding)
{
    struct Case {
        const char *type;
        const char *query;
        std::string body;
        const char *name;
        const char *value;
        int ajax;
    };
    // The rows fix these rules: the query wins over the body for the same name (b is 3, not 2), a
    // zero byte at the end is not part of the value, CR LF becomes LF, "+" is a blank, and ";"
    // separates fields like "&". A text/plain body gives no fields, yet its query does. The
    // explicit length 4 is needed because a plain C string would lose the zero byte.
    const Case cases[] = {
        {"application/x-www-form-urlencoded", "b=3", "a=1&b=2", "a", "1", 0},
        {"application/x-www-form-urlencoded", "b=3", "a=1&b=2", "b", "3", 0},
        {"application/x-www-form-urlencoded", "", std::string("a=1\0", 4), "a", "1", 0},
        {"application/x-www-form-urlencoded", "", "v=%41%0D%0AB", "v", "A\nB", 0},
        {"application/x-www-form-urlencoded", "", "x+y=a+b;c=d", "x y", "a b", 0},
        {"application/iajax", "", "ajax_o=timer", "ajax_o", "timer", 1},
        {"text/plain", "q=1", "a=1", "a", "(none)", 0},
        {"text/plain", "q=1", "a=1", "q", "1", 0},
        {"application/x-www-form-urlencoded", "", "@/etc/passwd", "@/etc/passwd", "(none)", 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(decode(c.query, c.body, {std::string("CONTENT_TYPE=") + c.type}), 1);
        EXPECT_EQ(field(c.name), c.value) << c.name;
        EXPECT_EQ(state->ajax, c.ajax);
    }
    // The raw body is kept for applications that read it whole.
    ASSERT_EQ(decode("", "<soap/>", {"CONTENT_TYPE=text/xml", "user_agent=Mozilla/5.0", "broken"}), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(state->raw_body), state->raw_body_length),
              "<soap/>");
    // Names are stored in upper case, so user_agent is found as USER_AGENT.
    EXPECT_STREQ(jx_strtab_get(state->env, "USER_AGENT"), "Mozilla/5.0");
    // Three entries went in; "broken" has no "=" and is left out.
    EXPECT_EQ(jx_strtab_count(state->env), 2u);
}

TEST_F(PageCycle, SpooledBodyOnlyWhenFlagged)
{
    std::string path = testing::TempDir() + "nl_body";
    {
        // The unnamed stream is destroyed at the end of the statement, so the file is written and
        // closed before decode reads it.
        std::ofstream(path) << "a=5";
    }
    // A body "@" and a path is only a body: the file stays.
    ASSERT_EQ(decode("", "@" + path, {"CONTENT_TYPE=application/x-www-form-urlencoded"}), 1);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(field("a"), "(none)");
    // Flagged: read; the file goes with the state.
    ASSERT_EQ(decode("", path + std::string(1, '\0'), {"CONTENT_TYPE=application/x-www-form-urlencoded"}, 1),
              1);
    EXPECT_EQ(field("a"), "5");
    nl_free(state);
    state = nullptr;
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // A body that is no form and no upload stays in its file, unread, for
    // the application to read off the event thread; it goes with the state.
    {
        std::ofstream(path) << "<soap/>\n";
    }
    ASSERT_EQ(decode("", path + std::string(1, '\0'), {"CONTENT_TYPE=text/xml"}, 1), 1);
    EXPECT_EQ(state->raw_body, nullptr);
    ASSERT_NE(state->body_file, nullptr);
    EXPECT_EQ(state->body_file, path);
    // "<soap/>" has 7 bytes and the line feed makes 8: the length is that of the whole file.
    EXPECT_EQ(state->body_file_length, 8u);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    nl_free(state);
    state = nullptr;
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// A form spooled to a file (as the HTTP server writes it: the body and a
// line feed of its own) gives the fields the same form gives in memory,
// byte for byte, whichever field comes last and however it ends.
TEST_F(PageCycle, SpooledFormGivesTheFieldsOfTheSameFormInMemory)
{
    // Puts more than 200000 bytes before, between or after the log-in fields, so that they lie at
    // very different places in the file.
    const std::string pad = "pad=" + std::string(200000, 'x');
    // The endings are what matters here, since the line feed added to the file must go without
    // taking any byte of the form. "raw\n" becomes "raw\n\n" in the file and must lose just one.
    // The length 14 takes in the written zero byte and the literal's own, so that body ends in
    // two.
    const std::string bodies[] = {
        "USER=anna&PWD=Secret-1",
        pad + "&USER=anna&PWD=Secret-1",
        "USER=anna&" + pad + "&PWD=Secret-1",
        "USER=anna&PWD=Secret-1&" + pad,
        "a=1&last=%0A",
        "a=1&last=line%0D%0A",
        "a=1&last=ends+with+blank+",
        "a=1&last=",
        "a=1&last",
        "a=1&last=2&",
        "a=1&last=2;",
        "a=1&last=raw\n",
        "a=1&last=raw\r\n",
        "a=1&last=\n\n",
        std::string("a=1&last=nul\0", 14),
        "",
    };
    const std::string path = testing::TempDir() + "nl_same_form";
    // Walks the table by passing the last name back in until no entry follows. The brackets make
    // blanks and line feeds at the end of a value visible in the comparison. It reads state at the
    // time of the call, so it serves both decodes.
    auto fields = [&] {
        std::string all;
        const char *name = nullptr, *value = nullptr;
        for (const char *after = nullptr; jx_strtab_next(state->fields, after, &name, &value); after = name)
            all += std::string(name) + "=[" + value + "]\n";
        return all;
    };
    for (const char *type : {"application/x-www-form-urlencoded", "application/iajax"}) {
        const std::vector<std::string> env = {std::string("CONTENT_TYPE=") + type};
        for (const std::string &body : bodies) {
            // Cut to 40 characters because the padded bodies would flood the failure message.
            SCOPED_TRACE(type + std::string(" ") + body.substr(0, 40));
            ASSERT_EQ(decode("q=1", body, env), 1);
            const std::string small = fields();
            // Copied, because the next decode frees the state that holds these bytes.
            const std::string raw(reinterpret_cast<const char *>(state->raw_body), state->raw_body_length);
            {
                // The state at this point comes from the decode in memory and owns no file, so the
                // decode below does not delete what is written here.
                std::ofstream(path, std::ios::binary) << body << '\n';
            }
            ASSERT_EQ(decode("q=1", path + std::string(1, '\0'), env, 1), 1);
            EXPECT_EQ(fields(), small);
            // The raw body must match too, so the added line feed may not appear there either.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(state->raw_body), state->raw_body_length),
                      raw);
        }
    }
    // A known user's right password as the last field of a spooled form
    // (the state before goes first: it deletes its file, of the same name).
    nl_free(state);
    state = nullptr;
    {
        // The line feed after "pw" stands for the one the HTTP server adds. If it stayed in the
        // value, the right password would no longer match.
        std::ofstream(path, std::ios::binary) << pad << "&USER=ann&PWD=pw\n";
    }
    ASSERT_EQ(decode("", path + std::string(1, '\0'), {"CONTENT_TYPE=application/x-www-form-urlencoded"}, 1),
              1);
    EXPECT_EQ(field("USER"), "ann");
    EXPECT_EQ(field("PWD"), "pw");
}

// A request that comes again (after a log-in's check) finds what its
// spooled form gave; one that will not come has its body dropped.
TEST_F(PageCycle, KeptSpooledFormComesAgainWhole)
{
    const std::string path = testing::TempDir() + "nl_kept";
    const std::vector<std::string> form = {"CONTENT_TYPE=application/x-www-form-urlencoded"};
    {
        // This file has no line feed at its end, and the pad field must still come back with all
        // 200000 characters.
        std::ofstream(path) << "user=anna&pad=" << std::string(200000, 'x');
    }
    ASSERT_EQ(decode("", path + std::string(1, '\0'), form, 1), 1);
    // The key is the path of the spooled file, which is how the second request, naming the same
    // path, finds the kept bytes.
    const std::string key = nl_keep_body(state);
    EXPECT_EQ(key, path);
    nl_free(state);
    state = nullptr;
    EXPECT_EQ(access(path.c_str(), F_OK), 0); // held while its bytes are
    {
        // Different content under the same path shows where the second decode gets its fields:
        // "anna" can only come from the kept bytes.
        std::ofstream(path) << "user=mallory"; // never read: the kept bytes are
    }
    ASSERT_EQ(decode("", path + std::string(1, '\0'), form, 1), 1);
    EXPECT_EQ(field("user"), "anna");
    EXPECT_EQ(field("pad").size(), 200000u);
    nl_free(state);
    state = nullptr;
    // Keeping holds for one return only. The second state owns the file again and deletes it when
    // freed.
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // Dropped: the file goes, and a new read takes what it then holds.
    {
        std::ofstream(path) << "user=bob";
    }
    ASSERT_EQ(decode("", path + std::string(1, '\0'), form, 1), 1);
    const std::string dropped = nl_keep_body(state);
    nl_free(state);
    state = nullptr;
    // The state is already gone, so the key alone has to be enough to delete the file.
    nl_drop_kept_body(dropped);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(nl_keep_body(nullptr), "");
}

TEST_F(PageCycle, MultipartTakesTheFirstUploadOnly)
{
    const std::string type = "CONTENT_TYPE=multipart/form-data; boundary=XyZ";
    struct Case {
        const char *name;
        std::string body;
        const char *data; // none: no upload
        const char *filename;
    };
    // Each delimiter line is "--" and the boundary, here "--XyZ". The data ends before the CR LF
    // in front of the next delimiter, so "line1\r\nline2" keeps its inner line break but not the
    // last one. A part without a file name gives an empty name, not null. A wrong first line, open
    // headers or a missing end delimiter give no upload.
    const Case cases[] = {
        {"one file",
         "--XyZ\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"a.txt\"\r\n"
         "Content-Type: text/plain\r\n\r\nline1\r\nline2\r\n--XyZ\r\n"
         "Content-Disposition: form-data; name=\"f\"\r\n\r\nfield\r\n--XyZ--\r\n",
         "line1\r\nline2", "a.txt"},
        {"no file name", "--XyZ\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nabc\r\n--XyZ--\r\n",
         "abc", ""},
        {"wrong first line", "--Other\r\n\r\nabc\r\n--XyZ--\r\n", nullptr, nullptr},
        {"headers not ended", "--XyZ\r\nContent-Disposition: form-data; filename=\"a\"\r\n", nullptr,
         nullptr},
        {"no closing delimiter", "--XyZ\r\nfilename=\"a\"\r\n\r\nabc", nullptr, nullptr},
        {"empty", "", nullptr, nullptr},
    };
    std::string path = testing::TempDir() + "nl_multipart";
    for (const Case &c : cases) {
        {
            std::ofstream(path, std::ios::binary) << c.body;
        }
        // Malformed bodies also decode with 1; that nothing was uploaded shows only in upload_data
        // being null.
        ASSERT_EQ(decode("JXSID=1", path + std::string(1, '\0'), {type}, 1), 1) << c.name;
        if (c.data) {
            ASSERT_NE(state->upload_data, nullptr) << c.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(state->upload_data), state->upload_length),
                      c.data);
            EXPECT_STREQ(state->upload_filename, c.filename);
        } else {
            EXPECT_EQ(state->upload_data, nullptr) << c.name;
        }
        // Fields of a multipart request come from the query alone.
        EXPECT_EQ(field("f"), "(none)");
        EXPECT_EQ(field("JXSID"), "1");
        // The upload's file goes with the state (before the next is written).
        nl_free(state);
        state = nullptr;
        EXPECT_NE(access(path.c_str(), F_OK), 0) << c.name;
    }
    // In memory, a multipart body is not parsed.
    ASSERT_EQ(decode("", cases[0].body, {type}), 1);
    // The same body gives an upload when it comes from a file, so only the missing in_file flag
    // makes the difference.
    EXPECT_EQ(state->upload_data, nullptr);
}

TEST_F(PageCycle, SessionsFromJxsidOrLogin)
{
    ASSERT_EQ(decode("", "", {}), 1);
    // 2 means that no id was given, and an empty JXSID counts as none. 1 means that an id was
    // given but no session has it, for one of 32 characters as well as for one of 100.
    EXPECT_EQ(nl_find_session(state), 2);
    ASSERT_EQ(decode("JXSID=", "", {}), 1);
    EXPECT_EQ(nl_find_session(state), 2);
    ASSERT_EQ(decode("JXSID=12345678901234567890123456789012", "", {}), 1);
    EXPECT_EQ(nl_find_session(state), 1);
    ASSERT_EQ(decode(("JXSID=" + std::string(100, '1')).c_str(), "", {}), 1);
    EXPECT_EQ(nl_find_session(state), 1);

    // A login opens a session under the name; the password never enters
    // it (the log-in gate checks it): nobody is logged in until the gate's
    // outcome is taken.
    ASSERT_EQ(decode("USER=ann&PWD=pw", "", {}), 1);
    ASSERT_EQ(nl_find_session(state), 0);
    session_object *s = state->session;
    EXPECT_STREQ(variables_get(s->vars, "user"), "ann");
    EXPECT_EQ(variables_get(s->vars, "password"), nullptr);
    // Having a session and being logged in are separate: the session already carries the name, yet
    // it has no user until user_session_verified is called.
    EXPECT_EQ(user_of_session(web_users, s), nullptr);
    user_session_verified(s, user_manager_find(web_users, "ann"));
    EXPECT_NE(user_of_session(web_users, s), nullptr);
    std::string id = s->id;
    // JXSID wins over USER/PWD.
    ASSERT_EQ(decode(("USER=ann&PWD=bad&JXSID=" + id).c_str(), "", {}), 1);
    ASSERT_EQ(nl_find_session(state), 0);
    // The same session comes back and its user stays logged in, although the request carries a
    // wrong password.
    EXPECT_EQ(state->session, s);
    EXPECT_NE(user_of_session(web_users, state->session), nullptr);
    // A failed login: the session is deleted.
    ASSERT_EQ(decode("USER=ann&PWD=bad", "", {}), 1);
    // Still 0 with a wrong password, because the password is not checked at this point.
    ASSERT_EQ(nl_find_session(state), 0);
    // Copied before nl_logout, which deletes the session and the id with it.
    std::string bad = state->session->id;
    EXPECT_EQ(user_of_session(web_users, state->session), nullptr);
    nl_logout(state);
    EXPECT_EQ(state->session, nullptr);
    EXPECT_EQ(session_find(web_sessions, bad.c_str()), nullptr);
}

TEST_F(PageCycle, RequestFieldsNumbersCookiesAndReturn)
{
    ASSERT_EQ(decode("", "", {}), 1);
    open_navigator();
    struct Case {
        const char *body;
        const char *cookie;
        const char *width; // session variable afterwards
        const char *height;
        int scroll_x;
        const char *uid;
        const char *back; // navigator "return"
    };
    // The rows share one session, so their order matters: 601 and 301 from the second row must
    // survive the bad widths after it. "abc" and a negative width are ignored, while scroll_x is
    // clamped to the int range. The UID loses quotes, backslashes, commas and blanks (a"b\c,d e
    // gives abcde) and is cut to 32 characters. The only accepted return path comes last because
    // it stays in the navigator.
    const Case cases[] = {
        {"page_width=600&page_height=300", nullptr, "600", "300", 0, "", "(none)"},
        {"page_width=601&page_height=301&scroll_x=7", "a=1; UID=0123; b=2", "601", "301", 7, "0123",
         "(none)"},
        {"page_width=abc&scroll_x=99999999999999999999", "UID=", "601", "301", 2147483647, "", "(none)"},
        {"page_width=-99999999999999999999&scroll_x=-99999999999999999999", "UID=a\"b\\c,d e", "601", "301",
         -2147483647 - 1, "abcde", "(none)"},
        {"return=http://evil.example/",
         "UID="
         "0123456789012345678901234567890123456789",
         "601", "301", 0, "01234567890123456789012345678901", "(none)"},
        {"return=//evil.example/", nullptr, "601", "301", 0, "", "(none)"},
        {"return=/x%5Cy", nullptr, "601", "301", 0, "", "(none)"},
        {"return=/a%0Ab", nullptr, "601", "301", 0, "", "(none)"},
        {"return=/contact", nullptr, "601", "301", 0, "", "/contact"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> env;
        if (c.cookie)
            env.push_back(std::string("COOKIE=") + c.cookie);
        ASSERT_EQ(next(c.body, env), 0) << c.body;
        nl_apply_request(state);
        EXPECT_STREQ(variables_get(session->vars, "page_width"), c.width) << c.body;
        EXPECT_STREQ(variables_get(session->vars, "page_height"), c.height) << c.body;
        // Scroll position and UID belong to the request, so they fall back to 0 and empty when the
        // next one does not send them.
        EXPECT_EQ(state->scroll_x, c.scroll_x) << c.body;
        EXPECT_STREQ(state->uid_cookie, c.uid) << c.body;
        const char *back = variables_get(navigator->vars, "return");
        EXPECT_STREQ(back ? back : "(none)", c.back) << c.body;
    }
}

TEST_F(PageCycle, PostCookieRefusesAStaleFormAndPagesChange)
{
    ASSERT_EQ(decode("", "", {}), 1);
    open_navigator();
    std::string page = full_page();
    std::string cookie = cookie_of(page);
    // A post with the page's cookie reaches the widget; the same form again is refused.
    ASSERT_EQ(next("probe=1&cur_page=top&post_cookie=" + cookie), 0);
    full_page();
    ASSERT_EQ(next("probe=2&cur_page=top&post_cookie=" + cookie), 0);
    full_page();
    // Only the first post arrived: the cookie was used up by it, so "2" was not handed out.
    EXPECT_EQ(posted, std::vector<std::string>{"1"});
    // A jump to a missing page from a form of another page: back to "top", nothing handed out.
    navigator_set_current(navigator, "a");
    ASSERT_EQ(next("probe=3&cur_page=b&jump_page=missing&post_cookie=" + cookie_of(page)), 0);
    page = full_page();
    EXPECT_STREQ(navigator_current(navigator), "top");
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_NE(page.find("name=\"cur_page\" value=\"top\""), std::string::npos);
    // A jump commits with the dispatch and resets the scroll position.
    ASSERT_EQ(next("jump_page=b&scroll_x=5&scroll_y=6&post_cookie=" + cookie_of(page)), 0);
    page = full_page();
    EXPECT_STREQ(navigator_current(navigator), "b");
    EXPECT_STREQ(variables_get(navigator->vars, "page_changed"), "1");
    // The request sent 5 and 6, but they belong to the page that was left. The request below has
    // no jump and keeps them.
    EXPECT_NE(page.find("onload=\"restore_pos(0, 0)\""), std::string::npos);
    ASSERT_EQ(next("scroll_x=5&scroll_y=6"), 0);
    page = full_page();
    EXPECT_NE(page.find("onload=\"restore_pos(5, 6)\""), std::string::npos);
}

TEST_F(PageCycle, PageReplyHeadersAndHiddenFields)
{
    ASSERT_EQ(decode("", "", {}), 1);
    open_navigator();
    std::string page = full_page();
    std::string id = session->id;
    const std::string head = "Pragma: no-cache\nCache-Control: no-cache, must-revalidate\n"
                             "Expires: Mon, 26 Jul 1997 05:00:00 GMT\nX-Frame-Options: "
                             "SAMEORIGIN\nContent-Security-Policy: frame-ancestors 'self'\n\n<!DOCTYPE HTML "
                             "PUBLIC \"-//W3C//DTD HTML "
                             "4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n<html>";
    // Compares from the very first byte, so it also fixes the order of the headers and the blank
    // line that ends them.
    EXPECT_EQ(page.substr(0, head.size()), head);
    EXPECT_NE(page.find("action=\"/contact?JXSID=" + id + "\""), std::string::npos);
    const char *order[] = {"jump_page",   "scroll_x", "scroll_y", "page_height", "page_width",
                           "post_cookie", "sim_ajax", "clicked",  "cur_page",    "dummy"};
    std::size_t at = 0;
    for (const char *name : order) {
        // Each search starts where the last name was found, so a field out of order fails even if
        // it is on the page.
        std::size_t found = page.find(std::string("name=\"") + name + "\"", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    EXPECT_NE(page.find("href=\"/lib/styles_base.css\""), std::string::npos);
    EXPECT_NE(page.find("PROBE"), std::string::npos);
    // With a UID cookie the reply sends it back.
    ASSERT_EQ(next("", {"COOKIE=UID=77"}), 0);
    page = full_page();
    // The cookie line must come before the blank line; after it, it would be part of the page.
    EXPECT_NE(page.find("Expires: Mon, 26 Jul 1997 05:00:00 GMT\nX-Frame-Options: SAMEORIGIN\n"
                        "Content-Security-Policy: frame-ancestors 'self'\nSet-cookie: UID=77\n\n"),
              std::string::npos);
}

TEST_F(PageCycle, ForwardPageIsServedOnceAndEscapesItsTarget)
{
    ASSERT_EQ(decode("", "", {}), 1);
    open_navigator();
    full_page();
    ASSERT_EQ(next(""), 0);
    // Set after the request is decoded, as application code would do it. The quote and angle
    // brackets would end the action attribute if they were not written as entities.
    variables_set(navigator->vars, "forward", "/echo?a=\"><script>x</script>");
    std::string page = full_page();
    EXPECT_NE(page.find("<body onload=\"auto_submit(100)\">"), std::string::npos);
    EXPECT_NE(
        page.find("<form name=\"mainform\" method=\"post\" action=\"/echo?a=&quot;&gt;&lt;script&gt;x&lt;/"
                  "script&gt;\"><input type=\"hidden\" name=\"dummy\" value=\"\"></form>"),
        std::string::npos)
        << page;
    EXPECT_EQ(page.find("PROBE"), std::string::npos);
    // The address of this page, with its session, is left in the session under "return".
    EXPECT_EQ(std::string(variables_get(session->vars, "return")),
              std::string("/contact?JXSID=") + session->id);
    // Emptied when served, so the next request draws the normal page again.
    EXPECT_STREQ(variables_get(navigator->vars, "forward"), "");
    ASSERT_EQ(next(""), 0);
    EXPECT_NE(full_page().find("PROBE"), std::string::npos);
}

TEST_F(PageCycle, RedirectionPageToTheLogin)
{
    ASSERT_EQ(decode("", "", {}), 1);
    nl_redirect_page(state, "/login", "/bill");
    safestring *text = safestring_new(512, 256);
    nl_reply_headers(state, text);
    std::string page = safestring_cstr(text);
    safestring_free(text);
    EXPECT_NE(page.find("<body onload=\"auto_submit(500)\"><form name=\"mainform\" method=\"post\" "
                        "action=\"/login\"><input type=\"hidden\" name=\"dummy\" value=\"\"><input "
                        "type=\"hidden\" name=\"return\" value=\"/bill\"></form><noscript>"),
              std::string::npos)
        << page;
    // The request had no UID cookie, so there is none to send back.
    EXPECT_EQ(page.find("Set-cookie"), std::string::npos);
}

// The warning for a browser without scripts is in the interface language:
// German, else English.
TEST_F(PageCycle, NoscriptWarningInTheInterfaceLanguage)
{
    // The German text is in single-byte Latin characters. The hex escapes end where they should
    // because the next letters, "s" and "n", are not hex digits. "fr" stands for a language
    // without a text of its own.
    const struct {
        const char *language;
        const char *warning;
    } cases[] = {
        {"de", "Sie m\xfcssen Javascript aktivieren, um den Konfigurator benutzen zu k\xf6nnen!"},
        {"en", "Please enable JavaScript to use the configurator."},
        {"fr", "Please enable JavaScript to use the configurator."},
    };
    for (const auto &c : cases) {
        setenv("SOCK_LNG", c.language, 1);
        // A state of its own rather than the fixture's, freed within each round.
        nl_state *page_state = nl_new("bill");
        nl_redirect_page(page_state, "/login", nullptr);
        safestring *text = safestring_new(512, 256);
        nl_reply_headers(page_state, text);
        std::string page = safestring_cstr(text);
        safestring_free(text);
        nl_free(page_state);
        const std::string expected = std::string("<noscript><font color=\"red\"><span class=\"error\">") +
                                     html_encode(c.warning) + "</span></font></noscript>";
        EXPECT_NE(page.find(expected), std::string::npos) << c.language << page;
    }
    // The environment belongs to the whole process, so a language left set would reach later
    // tests.
    unsetenv("SOCK_LNG");
}

TEST_F(PageCycle, AjaxReplyRemovesClickedWithoutAjaxC)
{
    ASSERT_EQ(decode("", "", {}), 1);
    open_navigator();
    full_page();
    variables_set(navigator->vars, "clicked", "old");
    // Calls decode directly because next always sends the form content type, which would not make
    // this an AJAX request.
    ASSERT_EQ(decode((std::string("JXSID=") + session->id).c_str(), "ajax_o=probe&ajax_a=7",
                     {"CONTENT_TYPE=application/iajax"}),
              1);
    ASSERT_EQ(nl_find_session(state), 0);
    // 1 marks an AJAX request whose navigator was found; a page request gives 0.
    ASSERT_EQ(nl_find_navigator(state), 1);
    safestring *text = safestring_new(512, 256);
    nl_ajax_reply(state, text, "text/html; charset=iso-8859-15");
    EXPECT_STREQ(safestring_cstr(text), "Content-Type: text/html; charset=iso-8859-15\n\n");
    safestring_free(text);
    EXPECT_EQ(variables_get(navigator->vars, "clicked"), nullptr);
    // ajax_o names the widget and ajax_a carries the value, so the probe gets "7" without a field
    // of its own name.
    EXPECT_EQ(posted, std::vector<std::string>{"7"});
}

TEST_F(PageCycle, HelpersParseAndCheckSafely)
{
    struct IntCase {
        const char *text;
        int value;
    };
    // Digits are read up to the first other character ("12x" gives 12), and text without any gives
    // 0, as null does. Values beyond int stop at its limits: 2147483648 gives 2147483647.
    const IntCase ints[] = {{nullptr, 0},
                            {"", 0},
                            {"12x", 12},
                            {"-5", -5},
                            {"abc", 0},
                            {"2147483648", 2147483647},
                            {"-2147483649", -2147483647 - 1},
                            {"99999999999999999999999", 2147483647}};
    for (const IntCase &c : ints)
        EXPECT_EQ(nl_parse_int(c.text), c.value) << (c.text ? c.text : "none");
    struct PathCase {
        const char *text;
        int local;
    };
    // A local path starts with exactly one "/" and has no backslash or control character, 0x7f
    // included. Browsers may treat "/\" like "//", which would name another host.
    const PathCase paths[] = {{"/menu", 1}, {"/contact?x=1", 1}, {"//evil", 0}, {"http://evil/", 0},
                              {"menu", 0},  {"/a\\b", 0},        {"/a\rb", 0},  {"", 0},
                              {nullptr, 0}, {"/\\evil", 0},      {"/a\x7f", 0}};
    for (const PathCase &c : paths)
        EXPECT_EQ(nl_local_path(c.text), c.local) << (c.text ? c.text : "none");
    const char *entries[] = {"content_type=text/html", "noequals", "Cookie=a=b"};
    jx_strtab *env = nl_env_to_symbols(entries, 3);
    EXPECT_STREQ(jx_strtab_get(env, "CONTENT_TYPE"), "text/html");
    // The entry is split at its first "=", so the value keeps the second one.
    EXPECT_STREQ(jx_strtab_get(env, "COOKIE"), "a=b");
    EXPECT_EQ(jx_strtab_count(env), 2u);
    jx_strtab_free(env);
}

} // namespace
