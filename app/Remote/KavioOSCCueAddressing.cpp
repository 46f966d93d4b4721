/*
 * Resolves cue roles in an address against a snapshot of the cue list. The snapshot is taken once
 * from the controller and then passed by reference, so the rewriting itself touches no cue and
 * gives the same result for the same input.
 */
#include "Remote/KavioOSCCueAddressing.h"

#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"

namespace {

// Works on a copy, since QString::replace changes the string in place. The slashes on both sides
// of the role keep longer words intact: with role "next" and index 4, "/kavio/next/play" becomes
// "/kavio/4/play", but "/kavio/nextCue/play" would not match.
QString replaced(const QString& address, const QString& role, std::uint64_t index)
{
    QString result = address;
    return result.replace(QStringLiteral("/kavio/%1/").arg(role), QStringLiteral("/kavio/%1/").arg(index));
}

}  // namespace

QStringList kavioRewrittenCueAddresses(const QString& address, const KavioOSCCueListState& state)
{
    // The leading slash makes part 0 empty, so in "/kavio/all/play" part 1 is "kavio" and part 2
    // is "all".
    const QString role = address.section(QLatin1Char('/'), 2, 2);
    if (role == QLatin1String("all") || role == QLatin1String("selected")) {
        QStringList addresses;
        if (role == QLatin1String("all")) {
            for (std::uint64_t n = 1; n <= state.count; ++n)
                addresses << replaced(address, role, n);
        } else {
            for (const std::uint64_t n : state.selectedIndexes)
                addresses << replaced(address, role, n);
        }
        return addresses;
    }
    // Tested only after "all" and "selected", which need no current cue.
    if (!state.currentIndex)
        return {address};
    const std::uint64_t current = *state.currentIndex;
    if (role == QLatin1String("current"))
        return {replaced(address, role, current)};
    if (role == QLatin1String("next"))
        return {replaced(address, role, current + 1)};
    // Unsigned subtraction, which relies on indexes starting at 1: from cue 1 it gives 0, an index
    // no cue has.
    if (role == QLatin1String("previous"))
        return {replaced(address, role, current - 1)};
    return {address};
}

bool kavioAddressHasCueRole(const QString& address)
{
    // value(2) yields an empty view when the address has fewer than three parts, so a short
    // address simply matches no role.
    const QStringView role = QStringView(address).split(QLatin1Char('/')).value(2);
    for (const char* word : {"current", "next", "previous", "all", "selected"})
        if (role == QLatin1String(word))
            return true;
    return false;
}

KavioOSCCueListState kavioCueListStateOf(const KavioVideoItemManager& controller)
{
    KavioOSCCueListState state;
    const auto items = controller.items();
    // A null list counts as an empty one, here and in the selection loop below.
    state.count = items ? items->size() : 0;
    if (const auto current = controller.currentItem())
        state.currentIndex = current->index();
    if (items)
        for (const auto& item : *items)
            if (item->isSelected())
                state.selectedIndexes.push_back(item->index());
    return state;
}
