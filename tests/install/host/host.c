/*
 * A host of the installed applet, built against the installed header: runs
 * the start-up sequence (initialize, the UI's "Init", finalize) and checks
 * that the applet sent its start-up messages and the UI's "INIT".
 *
 * Built two ways: linked with the library (the CMake target or pkg-config),
 * or, with VANTLE_LOAD_PATH defined, loading it with dlopen as a host
 * framework does.
 */
#include <VantlePanel_BL.h>
#include <stdio.h>

#ifdef VANTLE_LOAD_PATH
#include <dlfcn.h>
#endif

static int sends;
static int init_sent;
static int logs;

static int same(const char16_t* a, const char16_t* b) {
    if (!a || !b) return 0;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

/* Every peer answers with no reply. */
static const char16_t* host_send(const WireMessage* message, ReleaseFn* release) {
    (void)release;
    ++sends;
    if (same(message->targetAppletID, u"VantlePanel_UI") && same(message->messageName, u"INIT"))
        init_sent = 1;
    return NULL;
}

static void host_log(int32_t level, const char16_t* module, const char16_t* component,
                     const char16_t* reserved1, const char16_t* reserved2, const char16_t* format,
                     ...) {
    (void)level, (void)module, (void)component, (void)reserved1, (void)reserved2, (void)format;
    ++logs;
}

int main(void) {
#ifdef VANTLE_LOAD_PATH
    int32_t (*initialize_fn)(const char16_t*, const HostInitRecord*) = NULL;
    const char16_t* (*process_fn)(const WireMessage*, ReleaseFn*) = NULL;
    int32_t (*finalize_fn)(const char16_t*) = NULL;
    void* library = dlopen(VANTLE_LOAD_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "host: cannot load %s: %s\n", VANTLE_LOAD_PATH, dlerror());
        return 1;
    }
    *(void**)&initialize_fn = dlsym(library, "initialize");
    *(void**)&process_fn = dlsym(library, "processMessage");
    *(void**)&finalize_fn = dlsym(library, "finalize");
    if (!initialize_fn || !process_fn || !finalize_fn) {
        fprintf(stderr, "host: %s lacks an entry point\n", VANTLE_LOAD_PATH);
        return 1;
    }
#else
    int32_t (*initialize_fn)(const char16_t*, const HostInitRecord*) = initialize;
    const char16_t* (*process_fn)(const WireMessage*, ReleaseFn*) = processMessage;
    int32_t (*finalize_fn)(const char16_t*) = finalize;
#endif

    HostInitRecord record = {0, host_send, host_log, 0, 0};
    const char16_t* arguments =
        u"<CommandLineArguments><appletID>VantlePanel_BL</appletID>"
        u"<appletVersion>1.0</appletVersion><appletInstanceID>1</appletInstanceID>"
        u"<appletDIR>/opt/host/applets/VantlePanel</appletDIR><isHighDPI>false</isHighDPI>"
        u"</CommandLineArguments>";
    if (initialize_fn(arguments, &record) != 0 || sends == 0) {
        fprintf(stderr, "host: initialize sent %d messages, expected its start-up messages\n",
                sends);
        return 1;
    }
    const int startup_sends = sends;

    WireMessage init = {0};
    init.version = 3;
    init.targetKind = u"Applet";
    init.targetAppletID = u"VantlePanel_BL";
    init.targetAppletVersion = u"1.0";
    init.targetInstanceID = u"";
    init.sourceAppletID = u"VantlePanel_UI";
    init.sourceAppletVersion = u"1.0";
    init.sourceInstanceID = u"";
    init.messageName = u"Init";
    init.payload = u"<xmldata><uiInstanceID>ui-1</uiInstanceID></xmldata>";
    init.wireFlag41 = 1;
    init.extraText = u"";
    ReleaseFn release = NULL;
    const char16_t* reply = process_fn(&init, &release);
    if (!reply) {
        fprintf(stderr, "host: processMessage returned null\n");
        return 1;
    }
    const int success = same(reply, u"Success");
    if (release) release((void*)reply);
    if (!success) {
        fprintf(stderr, "host: Init did not reply Success\n");
        return 1;
    }
    if (!init_sent) {
        fprintf(stderr, "host: the applet did not send INIT to VantlePanel_UI after Init\n");
        return 1;
    }
    if (finalize_fn(u"host stops") != 1) {
        fprintf(stderr, "host: finalize did not return 1\n");
        return 1;
    }
#ifdef VANTLE_LOAD_PATH
    dlclose(library);
#endif
    printf("host: start-up sent %d messages, Init %d more, %d log lines\n", startup_sends,
           sends - startup_sends, logs);
    return 0;
}
