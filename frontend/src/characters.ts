// The player's characters, one per game client: which ones the header shows and how, the jump
// texts that say from whom, the other characters' systems for the tactical map, and the page's
// two actions on them (follow another, forget one that no longer counts).
import type { CharacterRow, CharactersPart, CharactersReply } from './types'

export function characterState() {
  return {
    characters: [] as CharacterRow[],
    // The one the position is followed from; null while no character's system is known.
    focusedCharacter: null as string | null,
  }
}

export type CharacterState = ReturnType<typeof characterState>

// Takes what a reply says of the characters; a reply without them knows none. Every poll brings a
// new list: the same characters keep the one shown, so that what follows it (the tactical map)
// does not draw again for nothing.
export function applyCharacters(state: CharacterState, reply: CharactersPart): void {
  const next = Array.isArray(reply.characters) ? reply.characters : []
  if (JSON.stringify(next) !== JSON.stringify(state.characters)) state.characters = next
  state.focusedCharacter = typeof reply.focused === 'string' ? reply.focused : null
}

// The header's two groups: the counting ones, the focused first, and apart those that no longer
// count (which can be dropped). The host's order is kept otherwise.
export function headerCharacters(
  rows: readonly CharacterRow[],
  focused: string | null,
): { counting: CharacterRow[]; stale: CharacterRow[] } {
  const counting = rows.filter((c) => c.counts || c.name === focused)
  counting.sort((a, b) => Number(b.name === focused) - Number(a.name === focused))
  const stale = rows.filter((c) => !c.counts && c.name !== focused)
  return { counting, stale }
}

// A character's system as the header shows it.
export function characterPlace(c: CharacterRow): string {
  if (c.system) return c.system
  return c.learnedAt != null ? '未知（深渊）' : '位置未知'
}

// "距 某某 1 跳" when the host says from whom (more than one character counts, or the jumps are not
// the followed one's), else "1 跳".
export function jumpsText(jumps: number, from?: string | null): string {
  return from ? `距 ${from} ${jumps} 跳` : `${jumps} 跳`
}

// The systems of the characters other than the focused one, with their names, for the map.
export function otherCharacterSystems(rows: readonly CharacterRow[], focused: string | null): Map<number, string> {
  const out = new Map<number, string>()
  for (const c of rows) {
    if (c.name === focused || c.systemId == null) continue
    const names = out.get(c.systemId)
    out.set(c.systemId, names ? `${names}、${c.name}` : c.name)
  }
  return out
}

export interface CharacterDeps {
  state: CharacterState & { positionLabel: string | null; positionId: number | null; positionUnknown: boolean; message: string }
  preview: boolean
  call: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>
  text: (e: unknown) => string
  // A poll soon, which brings the threats and the map of the new focus.
  requestPoll: () => void
}

export function createCharacterActions(deps: CharacterDeps) {
  const { state } = deps

  async function change(cmd: 'focus_character' | 'drop_character', name: string): Promise<void> {
    if (deps.preview) return
    state.message = ''
    let reply: CharactersReply
    try {
      reply = await deps.call<CharactersReply>(cmd, { name })
    } catch (e) {
      state.message = deps.text(e)
      return
    }
    applyCharacters(state, reply)
    state.positionLabel = reply.position ?? null
    state.positionId = reply.positionId ?? null
    state.positionUnknown = reply.position == null && reply.focused != null
    deps.requestPoll()
  }

  return {
    focusCharacter: (name: string) => change('focus_character', name),
    dropCharacter: (name: string) => change('drop_character', name),
  }
}
