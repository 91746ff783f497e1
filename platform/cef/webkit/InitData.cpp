/*
 * Packs the start-up data into one GVariant and unpacks it again on the other side. Both
 * directions must agree on the type (assa{ss}): arguments, program folder, extra pairs.
 */
#include "platform/cef/webkit/InitData.h"

GVariant* CefRenderInitData::toVariant() const {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const auto& arg : argv) g_variant_builder_add(&args, "s", arg.c_str());
    GVariantBuilder extra;
    g_variant_builder_init(&extra, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [key, value] : extraInfo) g_variant_builder_add(&extra, "{ss}", key.c_str(), value.c_str());
    // Consumes both builders, so neither needs clearing.
    return g_variant_new("(assa{ss})", &args, programDirectory.c_str(), &extra);
}

CefRenderInitData CefRenderInitData::fromVariant(GVariant* data) {
    CefRenderInitData init;
    // Null or differently typed data yields an empty struct; the check must precede g_variant_get,
    // which requires a matching format.
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(assa{ss})"))) return init;
    GVariantIter* args = nullptr;
    const gchar* folder = nullptr;
    GVariantIter* extra = nullptr;
    // The "&s" forms borrow text from data, so it is copied into the strings below; only the two
    // iterators are owned and freed here.
    g_variant_get(data, "(as&sa{ss})", &args, &folder, &extra);
    const gchar* text = nullptr;
    while (g_variant_iter_loop(args, "&s", &text)) init.argv.emplace_back(text);
    init.programDirectory = folder ? folder : "";
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_loop(extra, "{&s&s}", &key, &value)) init.extraInfo[key] = value;
    g_variant_iter_free(args);
    g_variant_iter_free(extra);
    return init;
}
