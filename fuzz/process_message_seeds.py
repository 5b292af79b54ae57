#!/usr/bin/env python3
"""Writes the seed journeys of fuzz_process_message into fuzz/corpus/process_message/.

Each seed is one user journey in the target's input format (see
fuzz_process_message.cpp): 'M' delivers a message, 'W' changes the simulated
desktop, 'N' starts the processor as start-up and a first "Init" leave it,
'NN' a fresh one, 'A' makes an allocation fail, 'D' delivers a message from
inside one of the library's sends, 'X' makes a call that is refused, 'I' and
'F' call initialize and finalize. Every journey starts with 'N' or 'NN' before
its first message, so that it means the same whatever ran before it; 'NN',
which costs the whole string table and the configuration file again, only
where the journey needs the processor before its first "Init" or a
configuration of its own world. Inputs the fuzzer found (and any
regression-* input) live beside the seeds and are not touched here.

Usage: fuzz/process_message_seeds.py
"""
import pathlib

SEP = "\x1f"
UI = "VantlePanel_UI"


def field(text):
    return text + SEP


def M(name, payload="", source=UI, instance="ui-1", target="", flags="B"):
    return "M" + "".join(field(f) for f in (name, payload, source, instance, target, flags))


def D(sent, *message, **fields):
    """Delivers the message of M(*message) from inside the library's next send of `sent`."""
    return "D" + field(sent) + M(*message, **fields)[1:]


def W(key, value):
    return "W" + field(key) + field(value)


def N():
    """The processor as start-up and a first "Init" leave it, in the default world."""
    return "N"


def FRESH():
    """A fresh processor, as a freshly loaded library has: its "Init" is still to come."""
    return "NN"


def A(n):
    """The n-th allocation from here fails (n >= 1, below 2**24)."""
    n -= 1
    raw = bytes([n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF]).rstrip(b"\0") or b""
    return ("A", raw)


def I(arguments, flags="@"):
    return "I" + field(arguments) + field(flags)


def F(text, flags=""):
    return "F" + field(text) + field(flags)


def X(what, *message, **fields):
    """M(*message) in a call that is refused: `what` says what is missing."""
    return "X" + field(chr(what)) + M(*message, **fields)[1:]


def download(asset="A1", download_only="false", copy_only="false", category="icons", one_up="true"):
    return (
        f"<xmldata><action>Download</action><assetId>{asset}</assetId><sort>featured</sort>"
        f"<category>{category}</category><oneUpView>{one_up}</oneUpView>"
        f"<isCopyOnly>{copy_only}</isCopyOnly><isDownloadOnly>{download_only}</isDownloadOnly>"
        f"</xmldata>"
    )


def answer(choice):
    return f"<xmldata><ContinueDownload>{choice}</ContinueDownload></xmldata>"


def quota(free, status="success"):
    return f"<response><status>{status}</status><storage><free>{free}</free></storage></response>"


ARGUMENTS = (
    "<CommandLineArguments><appletID>VantlePanel_BL</appletID><appletVersion>2.5</appletVersion>"
    "<appletInstanceID>inst-7</appletInstanceID><appletDIR>/opt/talvo/applets/VantlePanel"
    "</appletDIR><isHighDPI>0</isHighDPI></CommandLineArguments>"
)
INIT = M("Init", "<xmldata><uiInstanceID>ui-1</uiInstanceID></xmldata>")
DOWNLOADED = W("pref:anyAssetDownloadedYet", "true")

DESIGN_LIBRARY = (
    '<feature-response><feature-entry id="com.talvo.oobe.zev.v1.vantle.designLibrary" '
    'state="true"><data>&lt;assets&gt;&lt;type mimetype="a"&gt;b&lt;/type&gt;&lt;/assets&gt;'
    '</data></feature-entry><feature-entry id="com.talvo.oobe.zev.v1.lmePrivate" '
    'state="ENABLED"/><feature-entry id="com.talvo.oobe.zev.v1.vantlePanelEnabled" '
    'state="true"/><feature-entry id="com.talvo.oobe.zev.v1.communityassets.baseURL">'
    "<data>https://c.example:443</data></feature-entry><feature-entry/></feature-response>"
)
PANEL_OFF = (
    '<feature-response><feature-entry id="com.talvo.oobe.zev.v1.vantlePanelEnabled" '
    'state="false"/><feature-entry id="com.talvo.oobe.zev.v1.vantle.designLibrary" '
    'state="false"/><feature-entry id="com.talvo.oobe.zev.v1.communityassets.baseURL"/>'
    "</feature-response>"
)

SEEDS = {
    # The first download waits for the user's consent, then is ordered.
    "download-journey": [
        N(), INIT, M("WillStartDownload", download()),
        M("AlertResponseDownloadVantleAsset", answer("Accept")),
        M("WillStartDownload", download("A2")),
    ],
    # Consent refused, an answer without a parked request, a malformed answer.
    "first-download-declined": [
        N(), INIT, M("WillStartDownload", download()),
        M("AlertResponseDownloadVantleAsset", "not xml"),
        M("AlertResponseDownloadVantleAsset", "<xmldata/>"),
        M("AlertResponseDownloadVantleAsset", answer("Decline")),
        M("AlertResponseDownloadVantleAsset", answer("Accept")),
        M("WillStartDownload", "<xmldata><isDownloadOnly>false</isDownloadOnly></xmldata>"),
        M("WillStartDownload", "<<"),
    ],
    # File sync paused: the resume dialog, accepted; the download goes on.
    "file-sync-paused": [
        N(), DOWNLOADED, W("fileSync", "paused"), INIT,
        M("WillStartDownload", download()),
        M("AlertResponseFileSync", answer("Accept")),
        M("WillStartDownload", download("A2")),
    ],
    # File sync off: the dialog declined, a malformed answer keeps the request.
    "file-sync-off-declined": [
        N(), DOWNLOADED, W("fileSync", "off"), INIT,
        M("WillStartDownload", download()),
        M("AlertResponseFileSync", "<xmldata><ContinueDownload/></xmldata>"),
        M("AlertResponseFileSync", answer("Later")),
        M("AlertResponseFileSync", answer("Accept")),
    ],
    # Consent given while file sync is off: the request is parked again.
    "first-download-then-file-sync": [
        N(), W("fileSync", "off"), INIT,
        M("WillStartDownload", download()),
        M("AlertResponseDownloadVantleAsset", answer("Accept")),
        M("AlertResponseFileSync", answer("Accept")),
    ],
    # Storage full refuses the order; storage freed lets it through.
    "quota-and-cloud": [
        N(), DOWNLOADED, INIT,
        M("qova.files.QuotaResponse", quota("0x5")),
        M("WillStartDownload", download()),
        M("qova.files.QuotaPush", quota("-1")),
        M("qova.files.QuotaPush", quota("1", "failure")),
        M("qova.files.QuotaPush", "not xml"),
        M("qova.files.QuotaPush", quota("53687091200")),
        M("any.drov.app.UpdateActiveCloudCompleted",
          '<message><x><clouds activeCloud="cloud-5"/></x></message>'),
        M("any.drov.app.UpdateActiveCloudCompleted", "<message/>"),
        M("any.drov.app.UpdateActiveCloudCompleted", "not xml"),
        W("fileSync", "paused"),
        M("WillStartDownload", download()),
        M("AlertResponseFileSync", answer("Accept")),
    ],
    # The design library: feature flags, its downloads and the storage service.
    "design-library": [
        N(), INIT, M("UserContextData", DESIGN_LIBRARY),
        M("WillStartDownload", download(download_only="true")),
        M("WillStartDownload", download(copy_only="false")),
        M("ConnectToStorageServiceRequest"),
        M("ConnectToStorageServiceRequest"),
        M("lmlibraries.service.Initialized"),
        M("SendMessageToOstrel",
          "<xmldata><requestType>ostrel.SuiteMessage.getLibraries</requestType>"
          '<requestPayload>{"a":1}</requestPayload></xmldata>'),
        M("SendMessageToOstrel", "<xmldata><requestType/></xmldata>"),
        M("SendMessageToOstrel", "not xml"),
        M("lmlibraries.service.QueryResponse", "<response>caf\u00e9 \u2603 \U0001F600</response>"),
        M("lmlibraries.service.QueryResponse", ""),
        M("freezePanel"), M("ConnectToStorageServiceRequest"), M("SignInComplete"),
        M("unFreezePanel"), M("SignInComplete"),
        M("UpdateCloudList"),
        M("UserContextData", "<feature-response/>"),
        M("UserContextData", "not xml"),
    ],
    # Without the one-up explanation seen, for an enterprise account too.
    "design-library-first-downloads": [
        FRESH(), M("UserContextData", DESIGN_LIBRARY), INIT,
        M("WillStartDownload", download(download_only="true")),
        M("UserContextData", DESIGN_LIBRARY.replace('state="ENABLED"', 'state="DISABLED"')),
        M("WillStartDownload", download(download_only="true")),
    ],
    # The panel masked, disabled by its feature flag, enabled by a private cloud.
    "masked-and-private-cloud": [
        W("masked", "true"), N(), INIT,
        M("UserContextData", PANEL_OFF),
        W("privateCloud", "true"),
        M("UpdateCloudList"),
        M("LearnMoreClickedOnMaskScreen", "<xmldata><errorType>masked</errorType></xmldata>"),
    ],
    # The user's actions as analytics events, each download step included.
    "analytics": [
        N(),
        M("WillShowPreview", "<xmldata><assetId>A7</assetId><category>brushes</category></xmldata>"),
        M("WillShowPreview", "not xml"),
        M("Search", "<xmldata><query>brush &amp; pen</query></xmldata>"),
        M("Search", "not xml"),
        M("FilterChanged", "<xmldata><sort>newest</sort><category>icons</category></xmldata>"),
        M("FilterChanged", "not xml"),
        M("AssetDownloadAnalytics",
          "<xmldata><user_action>CreateLibrary</user_action><libraryName>Mine</libraryName>"
          "<libraryId>L1</libraryId></xmldata>"),
        M("AssetDownloadAnalytics",
          "<xmldata><user_action>DownloadAsset</user_action><libraryName>Mine</libraryName>"
          "<libraryId>L1</libraryId><elementId>E1</elementId></xmldata>"),
        M("AssetDownloadAnalytics", "<xmldata><user_action>Continue</user_action></xmldata>"),
        M("AssetDownloadAnalytics", "<xmldata><user_action>Cancel</user_action></xmldata>"),
        M("AssetDownloadAnalytics", "<xmldata><user_action>new</user_action></xmldata>"),
        M("AssetDownloadAnalytics", "not xml"),
    ],
    # The refusals the UI reports, their dialogs and the pages behind their buttons.
    "dialogs-and-pages": [
        N(),
        M("AlertResponseFreeUser", "<xmldata><response>Learn</response></xmldata>"),
        M("ErrorDownloadUnauthorized", download()),
        M("AlertResponseFreeUser", "<xmldata><response>Learn</response></xmldata>"),
        M("AlertResponseFreeUser", "<xmldata><response>Close</response></xmldata>"),
        M("AlertResponseFreeUser", "not xml"),
        M("ErrorDownloadUnauthorized", "not xml"),
        M("AlertResponseFreeUser", "<xmldata><response>Close</response></xmldata>"),
        M("ErrorDownloadLimitReached",
          "<xmldata><limit>5</limit><date>2017-03-15T00:00:00Z</date></xmldata>"),
        M("ErrorDownloadLimitReached", "<xmldata><limit>5</limit><date>2017-03</date></xmldata>"),
        M("ErrorDownloadLimitReached", "<xmldata><date>2017-03-15</date></xmldata>"),
        M("ErrorDownloadLimitReached", "<xmldata><date>March</date></xmldata>"),
        M("ErrorDownloadLimitReached", "not xml"),
        M("AlertResponseStorageLimitReached"),
        M("ErrorVantleCustomerSupportClicked"),
        M("OpenURL", "<xmldata><link>https://www.example.org/</link></xmldata>"),
        M("OpenURL", "<xmldata><link>UpgradeNowURL</link></xmldata>"),
        M("OpenURL", "<xmldata><link>help</link></xmldata>"),
        M("OpenURL", "not xml"),
        M("ErrorLearnMoreClicked",
          "<xmldata><errorType>noNetwork</errorType><mode>learn-more-design-library</mode></xmldata>"),
        M("ErrorLearnMoreClicked", "<xmldata><errorType>masked</errorType></xmldata>"),
        M("LearnMoreClickedOnMaskScreen", "<xmldata><errorType>masked</errorType></xmldata>"),
        M("LearnMoreClickedOnMaskScreen", "<xmldata/>"),
        M("OneUpLearnMoreClick"),
    ],
    # Sign-in, the no-network alert before and after a proxy dialog, the UI's logs.
    "session": [
        N(), M("Init", "<xmldata><uiInstanceID>ui-2</uiInstanceID></xmldata>"),
        M("SignInComplete"),
        M("ErrorNoNetwork"), M("NoInternetScrimClick"),
        M("ShowingProxyDialog"), M("ErrorNoNetwork"),
        M("DumpUILogs", "<xmldata><logInfo>%s%n%x</logInfo></xmldata>"),
        M("DumpUILogs", "not xml"),
        M("UpdateUserProfile"), M("GetAuthToken"),
        M("ShowDesignLibrarySyncStatusBar"), M("HideDesignLibrarySyncStatusBar"),
        M("ShowView", "<view/>"), M("ShowView", "not xml"),
        M("OnUIQuit", "ui-2"),
        M("SigningOut", instance="ui-2"),
    ],
    # The profile signed out, without a GUID, without a token, not XML.
    "profiles": [
        N(), W("guid", ""), INIT,
        W("token", ""), M("GetAuthToken"), M("UpdateUserProfile"),
        W("signedOut", "true"), M("GetAuthToken"), INIT,
        W("profile", "not <xml"), M("GetAuthToken"), M("UpdateUserProfile"), INIT,
        DOWNLOADED, M("WillStartDownload", download()),
    ],
    # The desktop client's configuration: entries found, and files that give none.
    "configurations": [
        N(), M("OpenURL", "<xmldata><link>UpgradeNowURL</link></xmldata>"),
        M("ErrorVantleCustomerSupportClicked"), M("AlertResponseStorageLimitReached"),
        W("config", "broken"), FRESH(), M("OneUpLearnMoreClick"),
        W("config", "missing"), FRESH(), M("OneUpLearnMoreClick"),
        W("config", "empty"), FRESH(), M("OneUpLearnMoreClick"),
        W("config", "none"), FRESH(), M("OneUpLearnMoreClick"),
        W("config", "text"),
        W("configText",
          '<R7Config><config><namespace name="com.talvo.qova.vantle"><entry '
          'name="OneUpLearnMoreUrl">x</entry></namespace></config></R7Config>'),
        FRESH(), M("OneUpLearnMoreClick"),
        W("GetLocalConfigXmlPath", "not xml"), FRESH(),
        W("GetLocalConfigXmlPath", "<r7prefs/>"), FRESH(), M("OneUpLearnMoreClick"),
    ],
    # The dictionary: no translation, not XML, formatting spans in entries.
    "localisation": [
        W("loc", ""), FRESH(), INIT,
        M("ErrorDownloadLimitReached", "<xmldata><limit>5</limit></xmldata>"),
        W("loc", "{|plural|{0}=one|other}=x {0}"), FRESH(), INIT,
        M("OpenURL", "<xmldata><link>Key{|fmt=x}</link></xmldata>"),
        M("OpenURL", "<xmldata><link>Key{|fmt}=x</link></xmldata>"),
        M("OpenURL", "<xmldata><link>=lead</link></xmldata>"),
        M("OpenURL", "<xmldata><link>Spaced Key=Text</link></xmldata>"),
        M("OpenURL", "<xmldata><link>  =blank key</link></xmldata>"),
        M("OpenURL", "<xmldata><link>Key{|unclosed=x</link></xmldata>"),
        M("ErrorLearnMoreClicked", "<xmldata><errorType>a{|b=c}</errorType></xmldata>"),
        M("ErrorLearnMoreClicked", "<xmldata><errorType> </errorType></xmldata>"),
        W("loc", "!"), FRESH(), INIT,
    ],
    # Null replies, replies the host keeps, and replies of one message replaced.
    "host-replies-null-and-kept": [
        N(), W("replies", "null"), INIT, M("GetAuthToken"), M("WillStartDownload", download()),
        W("replies", "kept"), INIT, M("GetAuthToken"),
        W("replies", "release"), W("GetUserProfileXml", "\x01"), M("GetAuthToken"),
        W("GetFileSyncPref", "\x02<filePrefs><fileSync>paused</fileSync></filePrefs>"),
        DOWNLOADED, INIT, M("WillStartDownload", download()),
        M("\x05", "<x/>", flags="@"), M("NoSuchMessage", flags="E"),
    ],
    # initialize() again with other arguments and callbacks, finalize().
    "reinitialize-and-finalize": [
        N(),
        I("<CommandLineArguments><appletID>X</appletID><isHighDPI>1</isHighDPI></CommandLineArguments>"),
        I("not xml", "C"), M("Init", "<xmldata/>"), I("", "D"), F("bye"),
        M("Search", "<xmldata><query>q</query></xmldata>"),
        I("", "A"), M("Search", "<xmldata><query>q</query></xmldata>"),
        I("", "B"), M("Search", "<xmldata><query>q</query></xmldata>"),
    ],
    # Calls without their release slot, a text of the record, the record; a
    # start-up without its callback record, finalize() without its text.
    "refused-calls": [N()] + [
        X(what, "Search", "<xmldata><query>q</query></xmldata>") for what in range(12)
    ] + [I(ARGUMENTS, "H"), F("", "\x01"), M("Search", "<xmldata><query>q</query></xmldata>")],
    # Allocation failures inside a start-up, "Init" and a download.
    "allocation-failure": [
        FRESH(), A(1), INIT, A(40), INIT, A(700), INIT, DOWNLOADED,
        A(3), M("WillStartDownload", download()), A(30), M("WillStartDownload", download()),
        A(5), N(), A(1), M("UserContextData", DESIGN_LIBRARY), A(2), F("bye"),
        M("WillStartDownload", download()),
    ],
    # Messages the host delivers from inside the library's sends.
    "re-entrant-deliveries": [
        FRESH(), D("IsPanelMasked", "Init"), I(ARGUMENTS),
        D("LocalizeData", "Init"), INIT,
        D("ShowNoAssetDownloadedDialog", "AlertResponseDownloadVantleAsset", answer("Accept")),
        W("fileSync", "paused"), M("WillStartDownload", download()),
        D("ShowResumeSyncDialog", "AlertResponseFileSync", answer("Accept")),
        M("WillStartDownload", download("A2")),
        D("qova.analytics.ets.sendEvent", "UserContextData", DESIGN_LIBRARY),
        M("WillStartDownload", download()),
        D("GetUserProfileXml", "SigningOut"), M("GetAuthToken"),
        D("launchApp", "lmlibraries.service.Initialized"), M("ConnectToStorageServiceRequest"),
        D("INIT", "OnUIQuit", "ui-1"), INIT,
        D("TurnFileSyncOn", "any.drov.app.UpdateActiveCloudCompleted",
          '<message><clouds activeCloud="cloud-9"/></message>'),
        W("fileSync", "off"), M("WillStartDownload", download()),
        M("AlertResponseFileSync", answer("Accept")),
        D("AuthToken", "initialize", ARGUMENTS),
        M("GetAuthToken"),
        D("IsPanelMasked", "initialize", ARGUMENTS), I(ARGUMENTS),
        D("StartDownload", "finalize", "during a download"),
        M("WillStartDownload", download("A3")),
    ],
    # Allocation failures while a parked request is resumed, and in a relay.
    "allocation-failure-resumed": [N(), DOWNLOADED, INIT] + [
        part for k in range(1, 60) for part in (
            W("fileSync", "paused"), M("WillStartDownload", download()), A(k),
            M("AlertResponseFileSync", answer("Accept")))
    ] + [
        part for k in range(1, 30) for part in (
            A(k), M("lmlibraries.service.QueryResponse", "<response>caf\u00e9</response>"))
    ],
    # Allocation failures inside initialize(), at each of its first allocations.
    "allocation-failure-initialize": [N()] + [
        part for k in range(1, 60, 2) for part in (A(k), I(ARGUMENTS))
    ] + [INIT],
}


def encode(parts):
    out = bytearray()
    for part in parts:
        if isinstance(part, tuple):
            op, raw = part
            out += op.encode() + raw + SEP.encode()
        else:
            out += part.encode("utf-8")
    return bytes(out)


def main():
    folder = pathlib.Path(__file__).resolve().parent / "corpus" / "process_message"
    folder.mkdir(parents=True, exist_ok=True)
    for name, parts in SEEDS.items():
        (folder / name).write_bytes(encode(parts))
    print(f"{len(SEEDS)} seeds written to {folder}")


if __name__ == "__main__":
    main()
