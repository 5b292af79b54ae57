"""Starts Debian's Chromium headless under ChromeDriver, as the browser tests
use it: no network of its own, a fresh profile, a 1400 x 900 window, and no
sandbox only when running as root (which Chromium requires there)."""
import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for switch in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                   "--window-size=1400,900"):
        options.add_argument(switch)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
