// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundSettings.h"

#include "LoadedFunction.h"

#include <dlfcn.h>
#include <gio/gio.h>

namespace {

// GIO's functions, loaded by name: the types are the header's, so a mismatch is a build error.
struct Gio
{
    // Each pointer stays null until load() resolves it; gio() uses defaultSource alone as the mark
    // that every one of them loaded.
    decltype(&::g_settings_schema_source_get_default) defaultSource = nullptr;
    decltype(&::g_settings_schema_source_lookup) lookup = nullptr;
    decltype(&::g_settings_schema_has_key) hasKey = nullptr;
    decltype(&::g_settings_schema_unref) unrefSchema = nullptr;
    decltype(&::g_settings_new_full) settingsFor = nullptr;
    decltype(&::g_settings_get_boolean) boolean = nullptr;
    decltype(&::g_settings_get_string) string = nullptr;
    decltype(&::g_object_unref) unref = nullptr;
    decltype(&::g_free) free = nullptr;

    bool load();
};

// The chain of && stops at the first name that fails to resolve and returns false, as it does when
// the library cannot be opened; RTLD_LOCAL keeps the library's symbols out of the global
// namespace.
bool Gio::load()
{
    // Never closed: GIO keeps threads and types of its own once used.
    void *handle = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    return handle && resolve(handle, "g_settings_schema_source_get_default", defaultSource)
        && resolve(handle, "g_settings_schema_source_lookup", lookup)
        && resolve(handle, "g_settings_schema_has_key", hasKey)
        && resolve(handle, "g_settings_schema_unref", unrefSchema)
        && resolve(handle, "g_settings_new_full", settingsFor)
        && resolve(handle, "g_settings_get_boolean", boolean)
        && resolve(handle, "g_settings_get_string", string)
        && resolve(handle, "g_object_unref", unref) && resolve(handle, "g_free", free);
}

// Loaded once, on the first call; any failure clears defaultSource, so callers get all nine
// functions or null.
const Gio *gio()
{
    static const Gio loaded = [] {
        Gio functions;
        if (!functions.load())
            functions.defaultSource = nullptr;
        return functions;
    }();
    return loaded.defaultSource ? &loaded : nullptr;
}

} // namespace

// Any step that fails (no GIO, no schema, a missing key) returns the SoundSettings as
// default-constructed, with nothing read.
SoundSettings desktopSoundSettings()
{
    SoundSettings settings;
    const Gio *functions = gio();
    if (!functions)
        return settings;
    // Looked up first: GSettings ends the program for a schema that is not installed.
    GSettingsSchemaSource *source = functions->defaultSource();
    // TRUE makes the lookup search the parent sources too, not only the default one.
    GSettingsSchema *schema
        = source ? functions->lookup(source, "org.gnome.desktop.sound", TRUE) : nullptr;
    if (!schema)
        return settings;
    // Both keys are checked before any read, so neither read names a key the schema lacks.
    const bool complete
        = functions->hasKey(schema, "event-sounds") && functions->hasKey(schema, "theme-name");
    GSettings *sound = complete ? functions->settingsFor(schema, nullptr, nullptr) : nullptr;
    // The schema is released here whether or not the settings object was made.
    functions->unrefSchema(schema);
    if (!sound)
        return settings;
    settings.eventSounds = functions->boolean(sound, "event-sounds") != FALSE;
    // The string is a new allocation: copied, guarded for null, then handed back to g_free.
    gchar *theme = functions->string(sound, "theme-name");
    settings.theme = theme ? theme : "";
    functions->free(theme);
    functions->unref(sound);
    return settings;
}
