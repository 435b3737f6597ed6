import { isRefused, isUnreachable, type EventHandler, type Transport } from './bridge'
import type { Bridge } from './scanor'
import type { FeedEntry } from './types'

// A feed row for tests; `n` makes rows tell apart.
export function row(n: number, extra: Partial<FeedEntry> = {}): FeedEntry {
  return {
    at: `12:00:${String(n % 60).padStart(2, '0')}`,
    channel: '情报',
    speaker: 'pilot',
    text: `J5A-IX ${n}红 堵门`,
    system: 'J5A-IX',
    systemId: 30000000 + n,
    count: n,
    hostile: true,
    action: '堵门',
    confidence: 0.83,
    jumps: 2,
    ...extra,
  }
}

export type Body = (args: Record<string, unknown>) => unknown

// A scripted host: each command answers from `bodies`; a missing one fails as the host does.
export class ScriptedHost implements Bridge {
  calls: [string, Record<string, unknown>][] = []
  handlers = new Map<number, [string, EventHandler]>()
  private nextId = 1

  constructor(public bodies: Record<string, Body>, private kind: Transport = 'browser') {}

  transport(): Transport {
    return this.kind
  }
  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push([cmd, args])
    const body = this.bodies[cmd]
    if (!body) throw `Command ${cmd} not found`
    return body(args) as T
  }
  async listen(name: string, handler: EventHandler): Promise<number> {
    const id = this.nextId++
    this.handlers.set(id, [name, handler])
    return id
  }
  async unlisten(id: number): Promise<void> {
    this.handlers.delete(id)
  }
  appVersion(): Promise<string> {
    return this.invoke<string>('plugin:app|version')
  }
  errorText(e: unknown): string {
    return String(e)
  }
  isRefused(e: unknown): boolean {
    return isRefused(e)
  }
  isUnreachable(e: unknown): boolean {
    return isUnreachable(e)
  }
  emit(name: string, payload: unknown): void {
    for (const [n, h] of this.handlers.values()) if (n === name) h(payload)
  }
  names(): string[] {
    return this.calls.map(([c]) => c)
  }
  count(cmd: string): number {
    return this.names().filter((c) => c === cmd).length
  }
}
