// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThemeSound.h"

#include <canberra.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

// What the player's thread and its owner share. The thread holds it too, so a thread left
// behind by the owner's end still has it.
struct ThemeSound::Player
{
    explicit Player(const char *eventId) : eventId(eventId) { }

    void run();
    bool open();
    void playOnce();
    void tell(const char *what, int error);

    const std::string eventId;
    std::mutex mutex;
    std::condition_variable asked;
    bool pending = false;
    bool playing = false;
    bool ending = false;
    bool told = false;
    std::thread thread;
    ca_context *context = nullptr; // the player's thread's alone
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
        player->pending = true;
        if (!player->thread.joinable())
            player->thread = std::thread(&Player::run, player);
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
        ca_context_destroy(context);
}

bool ThemeSound::Player::open()
{
    if (context)
        return true;
    int error = ca_context_create(&context);
    if (error == CA_SUCCESS) {
        error = ca_context_set_driver(context, "pulse");
        if (error == CA_SUCCESS)
            error = ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "palvrin",
                                            CA_PROP_APPLICATION_ID, "org.palvrin.palvrin",
                                            CA_PROP_APPLICATION_ICON_NAME, "palvrin", nullptr);
        if (error == CA_SUCCESS)
            error = ca_context_open(context);
        if (error == CA_SUCCESS)
            return true;
        ca_context_destroy(context);
        context = nullptr;
    }
    tell("no sound server", error);
    return false;
}

void ThemeSound::Player::playOnce()
{
    if (!open())
        return;
    // Kept in the server's cache, so that the next end sounds without the file being read.
    const int error = ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId.c_str(),
                                      CA_PROP_EVENT_DESCRIPTION, "Insolation terminée",
                                      CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
    if (error == CA_SUCCESS)
        return;
    tell("the sound did not play", error);
    // The server may have gone: the next play connects again.
    ca_context_destroy(context);
    context = nullptr;
}

// Once per program: a desktop without sound says so at each end otherwise.
void ThemeSound::Player::tell(const char *what, int error)
{
    {
        const std::lock_guard lock(mutex);
        if (told)
            return;
        told = true;
    }
    std::fprintf(stderr, "palvrin: no end sound: %s (libcanberra's pulse driver: %s)\n", what,
                 ca_strerror(error));
}
