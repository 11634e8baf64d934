// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThemeSound.h"

#include "LoadedFunction.h"
#include "SoundSettings.h"

#include <canberra.h>
#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

namespace {

// libcanberra, loaded by name on the player's thread at the first play: neither it nor the
// decoders it brings are loaded at start-up. The types are the header's, so a mismatch is a
// build error.
struct Canberra
{
    decltype(&::ca_context_create) create = nullptr;
    decltype(&::ca_context_destroy) destroy = nullptr;
    decltype(&::ca_context_set_driver) setDriver = nullptr;
    decltype(&::ca_context_change_props) changeProps = nullptr;
    decltype(&::ca_context_open) open = nullptr;
    decltype(&::ca_context_play) play = nullptr;
    decltype(&::ca_strerror) strerror = nullptr;

    bool load();
};

bool Canberra::load()
{
    // Never closed: its sound server's client may keep threads of its own.
    void *handle = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    return handle && resolve(handle, "ca_context_create", create)
        && resolve(handle, "ca_context_destroy", destroy)
        && resolve(handle, "ca_context_set_driver", setDriver)
        && resolve(handle, "ca_context_change_props", changeProps)
        && resolve(handle, "ca_context_open", open) && resolve(handle, "ca_context_play", play)
        && resolve(handle, "ca_strerror", strerror);
}

} // namespace

// What the player's thread and its owner share. The thread holds it too, so a thread left
// behind by the owner's end still has it.
struct ThemeSound::Player
{
    explicit Player(const char *eventId) : eventId(eventId) { }

    void run();
    bool open();
    void playOnce();
    void tell(const char *what, int error);
    void tell(const std::string &line);

    const std::string eventId;
    std::mutex mutex;
    std::condition_variable asked;
    bool pending = false;
    bool playing = false;
    bool ending = false;
    bool told = false;
    std::thread thread;
    // The player's thread's alone.
    Canberra canberra;
    bool loaded = false;
    bool loadTried = false;
    ca_context *context = nullptr;
};

ThemeSound::ThemeSound(const char *eventId) : player(std::make_shared<Player>(eventId))
{
}

ThemeSound::~ThemeSound()
{
    std::unique_lock lock(player->mutex);
    if (!player->thread.joinable())
        return;
    player->ending = true;
    const bool held = player->playing;
    lock.unlock();
    player->asked.notify_one();
    // A sound server that does not answer holds the thread up to its client's time-out (half a
    // minute): the program does not wait for it.
    if (held)
        player->thread.detach();
    else
        player->thread.join();
}

void ThemeSound::play()
{
    {
        const std::lock_guard lock(player->mutex);
        if (!player->thread.joinable()) {
            // No thread, no sound: the end is not held up for it.
            try {
                player->thread = std::thread(&Player::run, player);
            } catch (const std::system_error &) {
                return;
            }
        }
        player->pending = true;
    }
    player->asked.notify_one();
}

// The thread that plays: it waits for an ask, plays, and ends with its owner. std::thread holds
// a copy of the owner's pointer for it until it returns.
void ThemeSound::Player::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        asked.wait(lock, [this] { return pending || ending; });
        if (ending)
            break;
        pending = false;
        playing = true;
        lock.unlock();
        playOnce();
        lock.lock();
        playing = false;
    }
    lock.unlock();
    if (context)
        canberra.destroy(context);
}

bool ThemeSound::Player::open()
{
    if (context)
        return true;
    if (!loadTried) {
        loadTried = true;
        loaded = canberra.load();
        if (!loaded)
            tell(std::string("palvrin: no end sound: libcanberra cannot be loaded (") + dlerror()
                 + ")\n");
    }
    if (!loaded)
        return false;
    int error = canberra.create(&context);
    if (error == CA_SUCCESS) {
        error = canberra.setDriver(context, "pulse");
        if (error == CA_SUCCESS)
            error = canberra.changeProps(context, CA_PROP_APPLICATION_NAME, "palvrin",
                                         CA_PROP_APPLICATION_ID, "org.palvrin.palvrin",
                                         CA_PROP_APPLICATION_ICON_NAME, "palvrin", nullptr);
        if (error == CA_SUCCESS)
            error = canberra.open(context);
        if (error == CA_SUCCESS)
            return true;
        canberra.destroy(context);
        context = nullptr;
    }
    tell("no sound server", error);
    return false;
}

void ThemeSound::Player::playOnce()
{
    // The user's settings as they are now: no sound at all when event sounds are off, and the
    // chosen theme's (its own, or the theme it inherits from, or the freedesktop one).
    const SoundSettings settings = desktopSoundSettings();
    if (!settings.eventSounds)
        return;
    if (!open())
        return;
    // Kept in the server's cache, so that the next end sounds without the file being read.
    const int error = settings.theme.empty()
        ? canberra.play(context, 0, CA_PROP_EVENT_ID, eventId.c_str(), CA_PROP_EVENT_DESCRIPTION,
                        "Insolation terminée", CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr)
        : canberra.play(context, 0, CA_PROP_EVENT_ID, eventId.c_str(), CA_PROP_EVENT_DESCRIPTION,
                        "Insolation terminée", CA_PROP_CANBERRA_CACHE_CONTROL, "permanent",
                        CA_PROP_CANBERRA_XDG_THEME_NAME, settings.theme.c_str(), nullptr);
    if (error == CA_SUCCESS)
        return;
    tell("the sound did not play", error);
    // The server may have gone: the next play connects again.
    canberra.destroy(context);
    context = nullptr;
}

void ThemeSound::Player::tell(const char *what, int error)
{
    tell(std::string("palvrin: no end sound: ") + what
         + " (libcanberra's pulse driver: " + canberra.strerror(error) + ")\n");
}

// Once per program: a desktop without sound would say so at each end otherwise.
void ThemeSound::Player::tell(const std::string &line)
{
    {
        const std::lock_guard lock(mutex);
        if (told)
            return;
        told = true;
    }
    std::fputs(line.c_str(), stderr);
}
