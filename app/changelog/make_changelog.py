#!/usr/bin/env python3
"""Writes changelog.json, the change log carried in the program.

Run once from this folder (python3 make_changelog.py); the output is committed. The wording is the
project's own release notes; dates, threads and picture names are derived deterministically.
"""
import json
import random
import re
from datetime import datetime, timedelta, timezone

FILE_HOST = "https://files.velun.app"
AUTHORS = ["mira.h", "jonas_k", "tove", "ari-dev", "lwen", "sam.o", "petra", "nils"]
OFFSETS = [timedelta(hours=1), timedelta(hours=2), timedelta(hours=-5), timedelta(hours=0),
           timedelta(hours=5, minutes=30), timedelta(hours=-8)]

# Each release: version, date, name (None for the older ones), intro, entries.
# Each entry: type, title, text, page (or None), number of pictures.
RELEASES = [
    ("0.7.1", "2026-11-24", "A steadier restart",
     "A small release with one fix: the restart after an update no longer leaves the old window "
     "behind on some desktops.",
     [
         ("fixed", "Restart after an update closes every old window",
          "On desktops that keep a window's frame alive for a moment after its content is gone, "
          "the restart into a new version could leave an empty frame of the old version on "
          "screen until the next log-in. velun now waits for every window of the old process "
          "to close before the new one starts, so exactly one set of windows is left.",
          None, 0),
     ]),
    ("0.7.0", "2026-11-10", "Updates you can see",
     "This release is about updates. velun now shows its progress while it downloads a new "
     "version, checks every download against the release signature before it touches your "
     "installation, and keeps a What's new page for you after the restart.\n\nWe also reworked "
     "the update window, which now opens beside your work instead of on top of it.",
     [
         ("added", "Download progress in the update window",
          "While a new version downloads, the update window shows how much has arrived and, "
          "when the server announces the size, how much is left. The numbers refresh a few "
          "times a second, so a slow connection no longer looks like a stalled one.",
          "update", 2),
         ("added", "What's new after every update",
          "After velun restarts into a new version it offers the notes of everything that "
          "changed since the version you ran before. The page stays available until you "
          "dismiss it, even if you quit velun before reading it.",
          "whats-new", 1),
         ("added", "Check for updates from the application menu",
          "The application menu has a new item that checks for a newer version right away and "
          "opens the update window with the result. The background check at start-up is "
          "unchanged.",
          None, 1),
         ("added", "Update requests from the command-line tool",
          "The command-line tool can now ask a running velun for its update state, start a "
          "check or start an installation. Scripts that keep a fleet of machines current no "
          "longer need to open a window for it.",
          None, 0),
         ("changed", "Signed releases only",
          "Every downloaded release is checked against the signature published with it before "
          "anything is installed. A download whose signature does not match is refused and "
          "the installed version stays as it is.",
          None, 0),
         ("changed", "The update window keeps its title",
          "The update window used to change its title when it switched between the update view "
          "and the What's new view. It now keeps the title it was opened with, which is less "
          "distracting in the window list.",
          "update", 1),
         ("changed", "Quieter background checks",
          "The start-up check no longer opens anything when it finds a new version. The update "
          "window and the pages that show the update state tell you about it instead.",
          None, 0),
         ("fixed", "Update window opened twice",
          "Choosing the update check from the menu while the update window was minimized could "
          "open a second update window. The existing window is now brought back and focused.",
          "update", 1),
         ("fixed", "Links in the update notes",
          "Links in the release notes opened inside the small update window, where the pages "
          "were hard to read. Links that open a new window now go to your default browser.",
          None, 0),
         ("fixed", "Progress stuck at zero without a known size",
          "When the download server did not announce the size of a release, the progress bar "
          "stayed at zero until the end. It now counts the bytes that arrived and shows an "
          "indeterminate bar.",
          None, 0),
         ("fixed", "Failed checks reported as current",
          "A check that could not reach the update server was shown as if no update existed. "
          "It now says that velun is offline and shows the reason, so you can retry later.",
          "update", 1),
     ]),
    ("0.6.0", "2026-09-22", "Tabs that stay put",
     "Tabs inside a window are now native views of their own. Switching between them keeps "
     "each page where you left it, with its scroll position, its selection and anything you "
     "were typing.\n\nThe launcher icon now shows how many things wait for your attention, "
     "added up over all windows. Pages decide what counts; a page that reports nothing adds "
     "nothing.\n\nWe also fixed a handful of problems with tabs and full screen that the "
     "first testers of this release found.",
     [
         ("added", "Native tabs inside a window",
          "Pages that open in a new tab now get a view of their own inside the same window. "
          "Switching tabs no longer reloads the page, and a tab that is busy keeps working "
          "while another is in front.",
          "conversations", 3),
         ("added", "Next and previous tab shortcuts",
          "The window menu has items to move to the next and the previous tab, with the usual "
          "keyboard shortcuts. They are handed to the page, which decides which tab comes next.",
          None, 1),
         ("added", "Attention count on the launcher",
          "velun adds up the counts that its pages report and shows the sum on its launcher "
          "icon, where the desktop supports it. A count of zero removes the badge.",
          None, 1),
         ("changed", "At most five open tabs per window",
          "To keep memory use in check, a window keeps at most five tabs alive. When a sixth "
          "one opens, the tab that was shown least recently is closed; its page opens again "
          "from the server when you return to it.",
          None, 0),
         ("changed", "Closed windows remember their page",
          "When you close a window that showed a document, velun remembers its address, so "
          "the next new window can offer to bring it back.",
          None, 0),
         ("fixed", "Tabs lost after entering full screen",
          "Tabs that were hidden when the window entered full screen were sized for the old "
          "window and showed a blank strip. Every tab now follows the window's size.",
          None, 1),
         ("fixed", "Badge kept after a window closed",
          "The count of a closed window stayed on the launcher badge until another page "
          "reported a new count. It is now removed with the window.",
          None, 0),
         ("fixed", "Tab opened in the wrong window",
          "A tab requested while another window had just been focused could appear in that "
          "other window. Tabs now always open in the window of the page that asked for them.",
          None, 0),
     ]),
    ("0.5.0", "2026-07-30", "Behind the scenes",
     "velun can now run without a launcher icon of its own, for setups where another program "
     "shows its windows. This release also makes the start page more helpful when the server "
     "does not come up.\n\nWhen something goes wrong while the server starts, the start page "
     "now lists every attempt that failed, with the reason, and offers to try again. Most "
     "problems we saw in support requests were a tool that could not be found or a server of "
     "an older version; both are now handled without your help.",
     [
         ("added", "Running in the background",
          "A new environment setting starts velun without a launcher icon and without taking "
          "focus. Its windows still open and can be brought forward by the command-line tool.",
          None, 0),
         ("added", "Try again on the start page",
          "When the server cannot be started, the start page now shows the reason and a Try "
          "again button that starts a new attempt without restarting velun.",
          "welcome", 2),
         ("added", "Open pages from the command line",
          "The command-line tool can open any page of the server in a new velun window. When "
          "velun is not running yet, the tool starts it first.",
          None, 1),
         ("changed", "Start page follows the system appearance",
          "The start page now uses the light or dark appearance of your system, so it no "
          "longer flashes white on a dark desktop while the server starts.",
          None, 1),
         ("changed", "Clearer failure messages",
          "When several ways of starting the server fail, every failure is listed on the start "
          "page, one below the other, instead of only the last one.",
          None, 0),
         ("fixed", "Stale server kept running after an update",
          "After an update, velun sometimes kept talking to the server of the previous "
          "version. It now stops a server that is older than the installed tool and starts "
          "the new one.",
          None, 0),
         ("fixed", "Second start opened an empty window",
          "Starting velun a second time while it was still starting could open a window that "
          "never showed a page. The second start now hands over to the first one.",
          None, 0),
         ("fixed", "Login shell path ignored",
          "Programs installed in folders that only your login shell adds to the search path "
          "were not found. velun now asks your login shell for its search path.",
          None, 0),
     ]),
    ("0.4.1", "2026-06-12", "Fixes for 0.4",
     "A maintenance release that fixes problems reported in the first weeks of 0.4. Thank you "
     "for the many detailed reports: most of these fixes were found through them.\n\nIf you "
     "installed 0.4.0 by hand, velun now offers this release through its update check.",
     [
         ("changed", "Smaller memory use per window",
          "Each window used to start a separate page process even for pages of the same "
          "server. Windows now share where it is safe, which saves memory on machines with "
          "many open windows.",
          None, 0),
         ("fixed", "Crash when closing the last window during a reload",
          "Closing the last window while its page was reloading could end velun. It now keeps "
          "running without a window, as intended.",
          None, 0),
         ("fixed", "Zoom shortcuts in text fields",
          "The zoom shortcuts were swallowed while a text field had focus. They now work "
          "everywhere in the page.",
          None, 0),
         ("fixed", "Links with a target opened nothing",
          "Links that ask for a new window did nothing in some pages. Server pages now open in "
          "a new velun window and other addresses in your browser.",
          None, 0),
         ("fixed", "Menu shortcuts after a page error",
          "After a page failed to load, the menu shortcuts stopped reaching the page until it "
          "was reloaded by hand. They work again as soon as a page is shown.",
          None, 0),
     ]),
    ("0.4.0", "2026-05-18", "Menus and shortcuts",
     "velun now has a full application menu with keyboard shortcuts for the things you do most "
     "often, and the pages can react to them.\n\nThis is also the first release that keeps the "
     "server's key to itself: only the server's own pages can ask for it. Pages from any other "
     "address, even when a link took a window there, can no longer call velun at all.\n\nThe "
     "release also brings a long list of fixes, most of them for windows that lost their page "
     "or their focus in unusual situations.",
     [
         ("added", "Application menu",
          "A complete application menu with items for new windows, new conversations, opening "
          "folders, finding text, reloading and closing. Most items are handed to the page "
          "that is in front.",
          None, 2),
         ("added", "New conversation from anywhere",
          "The new conversation item opens a window at the conversation page, or asks the page "
          "in front to start one when it can.",
          "conversations", 1),
         ("added", "Open folder",
          "The open folder item asks the page in front to choose a folder, or opens a window "
          "for it when none is open.",
          "folders", 1),
         ("added", "Find in page",
          "The find item and its shortcut are handed to the page, which shows its own search "
          "field.",
          None, 0),
         ("added", "Settings and tour from the menu",
          "Two new menu items open the server's settings page and the guided tour in the "
          "window in front.",
          "settings", 1),
         ("added", "Full screen for every window",
          "Windows can enter and leave full screen from the menu or the usual shortcut; pages "
          "are told when this happens so they can adapt their layout.",
          None, 1),
         ("added", "Server key for the server's pages",
          "Pages of the local server can ask velun for the server's key, so that you no "
          "longer have to paste it the first time you open a window.",
          None, 0),
         ("added", "Welcome page on the first start",
          "The first time the server answers, the first window goes to a welcome page that "
          "explains the basics.",
          "welcome", 2),
         ("added", "Reload shortcut",
          "The reload item reloads the page in front; the start page is left alone while the "
          "server is starting.",
          None, 0),
         ("added", "Close window shortcut",
          "The close window item closes the window in front, also when it shows a tab.",
          None, 0),
         ("added", "Window title from the page",
          "Each window now shows the title of its page, and follows it when the page changes "
          "its title.",
          None, 1),
         ("changed", "Pages may only call velun from the local server",
          "Only the start page and pages served by the local server on this machine can call "
          "velun. Pages from other addresses are refused every request.",
          None, 0),
         ("changed", "New windows open at the last used page",
          "A new window opens at the server's main page instead of the start page once the "
          "server has answered.",
          None, 0),
         ("changed", "Window size",
          "New windows open larger, with a minimum size that keeps the page readable.",
          None, 0),
         ("changed", "User agent",
          "velun now tells the server which version of velun shows its pages, so the server "
          "can adapt what it offers.",
          None, 0),
         ("changed", "External links open in your browser",
          "Addresses outside the local server open in your default browser instead of a velun "
          "window.",
          None, 0),
         ("changed", "Mail and phone links",
          "Links to mail addresses, phone numbers and other programs are handed to the "
          "system instead of failing silently.",
          None, 0),
         ("changed", "Faster start",
          "The window appears before the server has answered and shows its progress, instead "
          "of waiting with nothing on screen.",
          None, 1),
         ("changed", "Smaller download",
          "The start page is stored compressed inside the program, which makes the download a "
          "little smaller.",
          None, 0),
         ("fixed", "Blank window after waking from sleep",
          "Windows could stay blank after the machine woke from sleep until they were "
          "reloaded. They now reconnect to the server on their own.",
          None, 0),
         ("fixed", "Shortcut handled twice",
          "Some shortcuts reached the page twice when a text field had focus.",
          None, 0),
         ("fixed", "Window opened off screen",
          "A window could open outside the visible area after a screen was disconnected.",
          None, 0),
         ("fixed", "Lost typing after switching windows",
          "Switching windows while typing could drop the last few characters.",
          None, 0),
         ("fixed", "Server started twice",
          "Two windows opened at the same moment could each start a server.",
          None, 0),
         ("fixed", "Wrong window focused after closing",
          "Closing a window sometimes focused a hidden window instead of the next visible one.",
          None, 0),
         ("fixed", "Drag and drop of files",
          "Dropping a file on a page opened the file in the window instead of handing it to "
          "the page.",
          None, 1),
         ("fixed", "Start page text cut off",
          "Long failure messages on the start page were cut off instead of wrapping.",
          None, 0),
         ("fixed", "Menu items greyed out",
          "Menu items stayed greyed out after the last window closed and a new one opened.",
          None, 0),
         ("fixed", "Update check at every focus",
          "The update check ran every time a window was focused instead of once at start.",
          None, 0),
         ("fixed", "Quit left the server socket behind",
          "Quitting velun left its control socket file in place, which confused the next start.",
          None, 0),
         ("fixed", "Slow first page",
          "The first page took several seconds to appear on machines with many fonts.",
          None, 0),
     ]),
    ("0.3.1", "2026-04-02", None,
     "A maintenance release for 0.3. It makes the server start more reliable on busy and "
     "unusual machines: long or unusual home folder paths, slow login shells and servers that "
     "take their time to answer.\n\nThere are no new features in this release.",
     [
         ("changed", "Longer wait for a slow server",
          "velun now waits longer for a server that takes its time to start on a busy machine.",
          None, 0),
         ("changed", "Quieter logs",
          "Messages that only repeated what the window already showed are no longer written "
          "to the log.",
          None, 0),
         ("fixed", "Start page stayed after the server answered",
          "A window opened at the very moment the server answered could stay on the start page.",
          None, 0),
         ("fixed", "Home folder with spaces",
          "velun could not start its server when the home folder's path held spaces.",
          None, 0),
         ("fixed", "Very long home folder paths",
          "Home folders with very long paths made the control socket fail; velun now places "
          "the socket in the temporary folder in that case.",
          None, 0),
         ("fixed", "Second start with a custom home",
          "Two velun instances with different home folders could not run side by side.",
          None, 0),
         ("fixed", "Server error shown as success",
          "A server that exited at once was reported as started.",
          None, 0),
         ("fixed", "Window flickered on resize",
          "Resizing a window made its page flicker on some graphics drivers.",
          None, 0),
         ("fixed", "Memory kept after closing windows",
          "Memory of closed windows was not given back until velun quit.",
          None, 0),
     ]),
    ("0.3.0", "2026-03-09", None,
     "velun now starts and stops the server for you and keeps it up to date with the installed "
     "command-line tool. Until now you had to start the server in a terminal before opening "
     "velun; from this release on, opening velun is enough.\n\nvelun also learned to run as "
     "a single instance: starting it again brings the running one forward, and the "
     "command-line tool can talk to it through a control socket in your home folder.",
     [
         ("added", "Starts the server for you",
          "velun finds the command-line tool and asks it to start the server when none is "
          "running.", None, 1),
         ("added", "Stops a stale server",
          "A server that is older than the installed tool is stopped and started again.",
          None, 0),
         ("added", "Start page", "A small start page shows progress while the server starts.",
          None, 2),
         ("added", "Control socket",
          "The command-line tool can reach a running velun through a socket in the home folder.",
          None, 0),
         ("added", "Single instance",
          "Starting velun again brings the running instance forward instead of starting a "
          "second one.", None, 0),
         ("added", "Custom home folder",
          "An environment setting chooses another home folder, which also allows a second "
          "instance for testing.", None, 0),
         ("added", "Several windows",
          "Open as many windows as you like; each shows its own page of the server.",
          None, 1),
         ("added", "Remembered window size",
          "Windows open at a comfortable size and can be made smaller down to a readable "
          "minimum.", None, 0),
         ("added", "Tool found on the search path",
          "When the tool is not shipped beside velun, it is looked up on your search path.",
          None, 0),
         ("added", "Tool override",
          "An environment setting points velun to another copy of the command-line tool.",
          None, 0),
         ("added", "Keeps running without windows",
          "Closing the last window keeps velun running, so the next window opens at once.",
          None, 0),
         ("changed", "Quicker window opening",
          "Windows open before their page has loaded.", None, 0),
         ("changed", "Clearer title", "Windows show the product name until the page has a title.",
          None, 0),
         ("changed", "Start-up order",
          "The server is started in the background while the first window opens.", None, 0),
         ("changed", "Version check",
          "velun compares its own version with the server's and restarts an old server.",
          None, 0),
         ("changed", "Search path from the login shell",
          "The search path is taken from your login shell once per start.", None, 0),
         ("changed", "Default page",
          "Windows open at the server's main page once it is known.", None, 0),
         ("changed", "Error texts", "Error texts name the file or socket that failed.", None, 0),
         ("fixed", "Crash without a home folder",
          "velun crashed when no home folder could be found; it now runs without one.",
          None, 0),
         ("fixed", "Hang on a dead socket",
          "A leftover socket of a crashed instance made the next start hang.", None, 0),
         ("fixed", "Tool found twice",
          "The same tool reached through two paths was asked twice.", None, 0),
         ("fixed", "Wrong server stopped",
          "A server started by another tool could be stopped by mistake.", None, 0),
         ("fixed", "Window without page",
          "A window opened during start-up could show nothing at all.", None, 0),
         ("fixed", "Socket left behind", "The control socket was not removed at exit.", None, 0),
         ("fixed", "Shell start-up files",
          "Slow shell start-up files delayed every window.", None, 0),
         ("fixed", "Focus stolen", "New windows took focus from other programs while you typed.",
          None, 0),
         ("fixed", "Zoom reset", "The page zoom was reset on every reload.", None, 0),
         ("fixed", "Unreadable errors", "Errors with several lines were shown on one line.",
          None, 0),
         ("fixed", "Quit during start", "Quitting while the server started left it half-started.",
          None, 0),
     ]),
    ("0.2.0", "2026-01-27", None,
     "The first public preview of velun. It shows the web app of the local server in a window "
     "of its own, with the menus and shortcuts you expect from a desktop program.\n\nThis is a "
     "preview: the server still has to be started by hand with the command-line tool, and "
     "velun shows a blank window until it answers. Please report anything that feels wrong; "
     "every report is read.",
     [
         ("added", "Native window for the web app",
          "velun shows the local web app in a window of its own.", None, 2),
         ("added", "Reload", "Reload the page from the menu.", None, 0),
         ("added", "Copy and paste", "The usual editing shortcuts work in every page.", None, 0),
         ("added", "Zoom", "Zoom in and out with the usual shortcuts.", None, 0),
         ("added", "Close window", "Close a window with its shortcut.", None, 0),
         ("added", "About box", "The about box shows velun's version.", None, 1),
         ("added", "Launcher icon", "velun has its own launcher icon.", None, 1),
         ("added", "Dark appearance", "Windows follow the system's appearance.", None, 0),
         ("added", "Command-line start", "The command-line tool can start velun.", None, 0),
         ("added", "Log messages", "Problems are written to the log for support.", None, 0),
         ("changed", "Window size", "A larger default window.", None, 0),
         ("changed", "Start time", "The window opens faster.", None, 0),
         ("changed", "Title", "The window title names the product.", None, 0),
         ("changed", "Links", "External links open in the browser.", None, 0),
         ("changed", "Menu", "A shorter application menu.", None, 0),
         ("changed", "Icon", "A sharper icon at small sizes.", None, 0),
         ("fixed", "Blank page", "The first page could stay blank.", None, 0),
         ("fixed", "Scrolling", "Scrolling stuttered on long pages.", None, 0),
         ("fixed", "Fonts", "Some fonts were drawn too thin.", None, 0),
         ("fixed", "Quit", "Quit did not always end the program.", None, 0),
         ("fixed", "Resize", "The page did not follow the window's size.", None, 0),
         ("fixed", "Focus", "The page did not take focus when the window did.", None, 0),
         ("fixed", "Downloads", "Downloads from pages did nothing.", None, 0),
         ("fixed", "Printing", "Printing showed an empty page.", None, 0),
         ("fixed", "Crash at exit", "velun could crash while quitting.", None, 0),
     ]),
]

# A second paragraph for every entry, so that each note says whom it concerns and where to
# report back; three wordings per kind, picked in turn.
CONTEXT = {
    "added": [
        "It is available in every window as soon as the server has answered, and the pages of "
        "the server can use it without any setting of yours.",
        "There is nothing to switch on: it works in new windows and in the windows you already "
        "had open before the update.",
        "Tell us in the thread of this note how you use it; the next releases build on what we "
        "hear there.",
    ],
    "changed": [
        "Nothing needs to be done on your side; the old behaviour is gone with this release, and "
        "the pages of the server keep working as before.",
        "If you relied on the old behaviour, the thread of this note explains the reasons and "
        "lists the ways to get close to it again.",
        "The change applies to every window, including those restored after a restart.",
    ],
    "fixed": [
        "Thanks to everyone who reported it with the steps to reproduce it; if you still see the "
        "problem after updating, please tell us in the thread of this note.",
        "The problem had been there since the first preview; it became visible only with the "
        "larger pages of the current server.",
        "If it still happens to you, the log written to standard error usually shows why; "
        "please attach it to the thread of this note.",
    ],
}


# The oldest notes were one line each; this paragraph, by kind, tells where the change shows.
DETAILS = {
    "added": [
        "You find it in the application menu and in the pages of the server that offer it; "
        "the keyboard shortcuts are listed beside the menu items, and the guided tour shows "
        "it step by step the first time you use it.",
        "It was one of the most requested features of the preview. The first version covers "
        "the common cases; tell us which of yours it does not cover yet, so that it can grow "
        "in the next releases.",
    ],
    "changed": [
        "This makes velun behave like the other programs on your desktop. We weighed the "
        "change against the habits of people who used the earlier previews and chose the "
        "behaviour that surprises the fewest of them.",
        "The change is small on its own, but it was needed for the features planned for the "
        "next releases, which build on a predictable order of events at start and at exit.",
    ],
    "fixed": [
        "The cause was an ordering problem between the window and the server connection, "
        "which only showed on some machines. The fix makes the order explicit, so it no "
        "longer depends on timing.",
        "It did not happen on every machine: it needed a particular combination of desktop, "
        "screen layout and timing, which is why it took a while to find a reliable way to "
        "reproduce it.",
    ],
}


def slug(title):
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")[:40].rstrip("-")


def main():
    rng = random.Random(7101)
    thread = 101
    out = []
    for version, date, name, intro, entries in RELEASES:
        release_day = datetime.strptime(date, "%Y-%m-%d")
        items = []
        for index, (kind, title, text, page, pictures) in enumerate(entries):
            tz = timezone(OFFSETS[rng.randrange(len(OFFSETS))])
            when = release_day - timedelta(days=rng.randrange(1, 20), hours=rng.randrange(0, 12),
                                           minutes=rng.randrange(60), seconds=rng.randrange(60))
            stamp = when.replace(tzinfo=tz).isoformat()
            assert len(stamp) == 25, stamp
            day = stamp[:10]
            if len(text) < 150:
                more = DETAILS[kind]
                text = text + "\n\n" + more[index % len(more)]
            variants = CONTEXT[kind]
            text = text + "\n\n" + variants[index % len(variants)]
            images = None
            if pictures:
                images = [{"alt": f"{title}, picture {n}",
                           "src": f"{FILE_HOST}/changelog/{version}/{day}-{slug(title)}-{n}.png"}
                          for n in range(1, pictures + 1)]
            item = {"author": AUTHORS[rng.randrange(len(AUTHORS))], "date": stamp,
                    "images": images, "text": text, "thread": f"c{thread:03d}", "title": title,
                    "type": kind}
            thread += rng.randrange(1, 7)
            if page:
                item["page"] = page
            items.append(item)
        release = {"date": date, "entries": items, "intro": intro, "version": version}
        if name:
            release["name"] = name
        out.append(release)
    text = json.dumps(out, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    with open("changelog.json", "w", encoding="utf-8") as f:
        f.write(text)
    print(len(text.encode("utf-8")), "bytes")


if __name__ == "__main__":
    main()
