import { describe, expect, it } from 'vitest'
import {
  applyCharacters,
  characterPlace,
  characterState,
  createCharacterActions,
  headerCharacters,
  jumpsText,
  otherCharacterSystems,
} from './characters'
import { FakeContext } from './fakecanvas'
import type { NeighborNode } from './maptypes'
import { OTHER_CHARACTER_COLOR, drawTactical } from './tactical'
import type { CharacterRow, CharactersReply } from './types'

const character = (name: string, extra: Partial<CharacterRow> = {}): CharacterRow => ({
  name,
  system: '1DQ1-A',
  systemId: 30004759,
  learnedAt: 1797500000,
  counts: true,
  ...extra,
})

const ratter = character('Ratter')
const trader = character('Trader', { system: '吉他', systemId: 30000142 })
const old = character('Old', { system: 'Amarr', systemId: 30002187, counts: false })

describe('applyCharacters', () => {
  it('should take the characters and the focused one, and know none from a reply without them', () => {
    const state = characterState()
    applyCharacters(state, { characters: [trader, ratter], focused: 'Trader' })
    expect(state.characters.map((c) => c.name)).toEqual(['Trader', 'Ratter'])
    expect(state.focusedCharacter).toBe('Trader')
    applyCharacters(state, {})
    expect(state.characters).toEqual([])
    expect(state.focusedCharacter).toBeNull()
  })

  it('should keep the list it has while a new reply names the same characters, and take a changed one', () => {
    const state = characterState()
    applyCharacters(state, { characters: [trader, ratter], focused: 'Trader' })
    const shown = state.characters
    applyCharacters(state, { characters: [{ ...trader }, { ...ratter }], focused: 'Ratter' })
    expect(state.characters).toBe(shown)
    expect(state.focusedCharacter).toBe('Ratter')
    const moved = { ...ratter, system: '吉他', systemId: 30000142 }
    applyCharacters(state, { characters: [trader, moved], focused: 'Ratter' })
    expect(state.characters[1]).toEqual(moved)
  })
})

describe('headerCharacters', () => {
  it('should put the focused one first among those that count and the others apart', () => {
    const groups = headerCharacters([old, trader, ratter], 'Ratter')
    expect(groups.counting.map((c) => c.name)).toEqual(['Ratter', 'Trader'])
    expect(groups.stale.map((c) => c.name)).toEqual(['Old'])
  })

  it('should keep a focused one that no longer counts with the counting ones', () => {
    const groups = headerCharacters([trader, old], 'Old')
    expect(groups.counting.map((c) => c.name)).toEqual(['Old', 'Trader'])
    expect(groups.stale).toEqual([])
  })

  it('should name the place of a character without a system', () => {
    expect(characterPlace(ratter)).toBe('1DQ1-A')
    expect(characterPlace(character('A', { system: null, systemId: null }))).toBe('未知（深渊）')
    expect(characterPlace(character('B', { system: null, systemId: null, learnedAt: null }))).toBe('位置未知')
  })
})

describe('jumpsText', () => {
  it('should say from whom only when the host names one', () => {
    expect(jumpsText(1, 'Ratter')).toBe('距 Ratter 1 跳')
    expect(jumpsText(3)).toBe('3 跳')
    expect(jumpsText(0, null)).toBe('0 跳')
  })
})

describe('otherCharacterSystems', () => {
  it('should give the systems of the others, two in one system together', () => {
    const alt = character('Alt')
    const others = otherCharacterSystems([trader, ratter, alt, character('Nowhere', { systemId: null })], 'Trader')
    expect([...others]).toEqual([[30004759, 'Ratter、Alt']])
  })

  it('should mark those systems on the tactical map, not the focused one', () => {
    const node = (id: number, extra: Partial<NeighborNode> = {}): NeighborNode => ({
      id,
      name: `S${id}`,
      security: 0.3,
      jumps: 3,
      hostile: false,
      count: null,
      isMe: false,
      ...extra,
    })
    const data = { center: 'S1', radius: 6, nodes: [node(1, { isMe: true, jumps: 0 }), node(2), node(3)], edges: [[1, 2], [2, 3]] as [number, number][] }
    const ctx = new FakeContext()
    drawTactical(ctx, data, 400, 400, new Map([[3, 'Ratter'], [1, 'Trader']]))
    const labels = ctx.texts().map((t) => [t.text, t.fill])
    expect(labels).toContainEqual(['S3 · Ratter', OTHER_CHARACTER_COLOR])
    expect(labels).toContainEqual(['S1', '#cfeeff'])
    expect(labels.map((l) => l[0])).not.toContain('S2')
  })
})

describe('createCharacterActions', () => {
  const page = () => ({
    ...characterState(),
    positionLabel: '吉他' as string | null,
    positionId: 30000142 as number | null,
    positionUnknown: false,
    message: '',
  })

  it('should follow the character the host now focuses and poll again', async () => {
    const state = page()
    const calls: [string, unknown][] = []
    let polls = 0
    const reply: CharactersReply = { position: '1DQ1-A', positionId: 30004759, characters: [ratter, trader], focused: 'Ratter' }
    const actions = createCharacterActions({
      state,
      preview: false,
      call: async <T,>(cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args])
        return reply as T
      },
      text: String,
      requestPoll: () => (polls += 1),
    })
    await actions.focusCharacter('Ratter')
    expect(calls).toEqual([['focus_character', { name: 'Ratter' }]])
    expect(state.positionLabel).toBe('1DQ1-A')
    expect(state.positionId).toBe(30004759)
    expect(state.focusedCharacter).toBe('Ratter')
    expect(polls).toBe(1)
  })

  it('should show the host refusal and change nothing', async () => {
    const state = page()
    applyCharacters(state, { characters: [trader, old], focused: 'Trader' })
    const actions = createCharacterActions({
      state,
      preview: false,
      call: async () => {
        throw '找不到角色：Old'
      },
      text: String,
      requestPoll: () => {},
    })
    await actions.dropCharacter('Old')
    expect(state.message).toBe('找不到角色：Old')
    expect(state.characters.map((c) => c.name)).toEqual(['Trader', 'Old'])
    expect(state.positionLabel).toBe('吉他')
  })
})
