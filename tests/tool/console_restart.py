"""The console page across a restart of `applet-host serve`, in headless Chromium.

Usage: console_restart.py APPLET_HOST PROFILE_DIR LOG_DIR

Starts a server on a free port, opens its page and sends "Init" and
"UserContextData"; stops the server (Ctrl-C) and starts a new one on the same
port. The page must see the new session and start afresh with it: its
sequence holds only the new session's messages, not the old ones beside them.
Prints one line per step; exits non-zero at the first thing that does not
happen.
"""
import os
import random
import signal
import socket
import subprocess
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

import headless_chromium


def free_port():
    """A free port below the ephemeral range. The server is restarted on the
    same port, so it must be one that no other test's `--port 0` server and
    no outgoing connection (the browser's, the driver's) is handed meanwhile:
    those all take theirs from the ephemeral range."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    for port in random.sample(range(max(1024, low - 8192), low), 256):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise SystemExit("no free port below the ephemeral range")


def serve(applet_host, port, log):
    out = open(log, "w", encoding="utf-8")
    server = subprocess.Popen([applet_host, "--no-color", "serve", "--port", str(port)],
                              stdout=out, stderr=subprocess.STDOUT)
    # A bound on a server that never comes up, not a measure of speed.
    for _ in range(600):
        with open(log, encoding="utf-8") as f:
            if "serving the console" in f.read():
                return server
        if server.poll() is not None:
            raise SystemExit("the server ended: " + open(log, encoding="utf-8").read())
        time.sleep(0.1)
    raise SystemExit("the server did not start")


def stop(server):
    server.send_signal(signal.SIGINT)
    server.wait(60)


def main():
    applet_host, profile, logs = sys.argv[1:4]
    port = free_port()
    first = serve(applet_host, port, os.path.join(logs, "first.log"))
    driver = headless_chromium.start(profile)
    wait = WebDriverWait(driver, 60)
    second = None
    try:
        driver.get("http://127.0.0.1:%d/" % port)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        old = driver.find_element(By.TAG_NAME, "body").get_attribute("data-session")

        def send(name):
            field = driver.find_element(By.ID, "name")
            field.clear()
            field.send_keys(name)
            driver.find_element(By.ID, "send").click()
            wait.until(ec.text_to_be_present_in_element((By.ID, "last"), name + " \u21d2"))

        send("Init")
        send("UserContextData")
        wait.until(ec.presence_of_element_located(
            (By.CSS_SELECTOR, "#sequence .arrow[data-message='UserContextData']")))
        print("first session: Init, UserContextData", flush=True)

        stop(first)
        wait.until(ec.text_to_be_present_in_element((By.ID, "status"), "connection is lost"))
        print("page: " + driver.find_element(By.ID, "status").text, flush=True)
        # What a request says while no server answers.
        driver.find_element(By.ID, "send").click()
        wait.until(ec.text_to_be_present_in_element((By.ID, "error"), "does not answer"))
        print("error: " + driver.find_element(By.ID, "error").text, flush=True)

        second = serve(applet_host, port, os.path.join(logs, "second.log"))
        # The page reloads itself when it sees the new session, so the body
        # found one moment may be gone the next: the attribute is read in
        # the page, in one step.
        wait.until(lambda d: d.execute_script(
            "return document.body && document.body.getAttribute('data-session')")
                   not in (None, "", old))
        wait.until(ec.text_to_be_present_in_element((By.ID, "status"), "connected"))
        wait.until(ec.presence_of_element_located(
            (By.CSS_SELECTOR, "#sequence .arrow[data-message='initialize']")))
        for name in ("UserContextData", "INIT"):
            if driver.find_elements(By.CSS_SELECTOR, "#sequence .arrow[data-message='%s']" % name):
                raise SystemExit("the old session's " + name + " is still shown")
        if driver.find_element(By.ID, "history").text.strip():
            raise SystemExit("the old session's history is still shown")
        print("second session: afresh, " + driver.find_element(By.ID, "counts").text, flush=True)
    finally:
        driver.quit()
        for server in (first, second):
            if server and server.poll() is None:
                stop(server)


if __name__ == "__main__":
    main()
