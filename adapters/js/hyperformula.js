export function zanbokPlugin() {}
